#pragma once
// Runs a text-mode routine in an application-modal console window and gives the caller back
// its focus, work area and record on every way out, also when the routine throws.
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "platform/gui/dialog.h"
#include "platform/gui/edits.h"
#include "toolkit/table_notices.h"

namespace orvex {

// A console colour text "GR+/B,W+/R,,,N/W" in palette numbers: standard, enhanced and
// unselected foreground/background; colour::Unset where a setting is empty. Double quotes
// around the text are not part of the first or last colour.
struct ConsoleColours {
  int standard_fg, standard_bg, enhanced_fg, enhanced_bg, unselected_fg, unselected_bg;
};
ConsoleColours console_colours(std::string_view text);

// A window of character cells: columns x rows of a fixed-pitch font.
class ConsoleWindow : public gui::Dialog {
 public:
  ConsoleWindow(QWidget* owner, gui::Point pos, int columns, int rows, const std::string& title);
  void write(const std::string& utf8);  // appends at the cursor
  std::string text() const;
  void set_colours(const ConsoleColours& c);
  gui::MultiLineEdit* screen;
};

using ConsoleRoutine = std::function<void(ConsoleWindow&)>;

// aWinSize: {columns, rows}; aWinPos {0, 0}: centred on the desktop. The window's close box
// posts Page Down to the event queue and leaves the window open: the routine decides when it
// ends. Notifications of the caller's work area are suspended while the routine runs.
void RunWin(TableNotices& notices, QWidget* oOwner, const ConsoleRoutine& cProc, gui::Size aWinSize,
            gui::Point aWinPos, const std::string& cTitle);

// The console colours of RunWin, as the routine finds them.
inline constexpr std::string_view kRunWinColours = "\"GR+/B,W+/R,,,N/W\"";

}  // namespace orvex
