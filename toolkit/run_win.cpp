/*
 * Turns a console colour text into palette numbers and provides a fixed-pitch console window, then
 * runs a routine inside that window while the caller's state is parked. RunWin records the focused
 * widget, the selected work area and its record number, and suspends work-area notifications. It
 * then builds and places the window, makes it modal and coloured, and calls the routine
 * synchronously. A local Restore object undoes all of that in its destructor, so the same steps
 * run on a normal return and on an exception.
 */
#include "toolkit/run_win.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cctype>

#include "platform/gui/colours.h"
#include "platform/gui/desktop.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "platform/gui/modal.h"

namespace orvex {

namespace colour = gui::colour;

namespace {

const char* const kConsoleFont = "10.Liberation Mono";

// A '+' anywhere makes the colour bright, '*' and blanks are skipped, and the other characters are
// upper-cased and sorted before lookup. "gr+" becomes GR, bright, giving Yellow. An empty spec, or
// letters outside the table such as "RGB" (sorted BGR), give colour::Unset.
int colour_of(std::string_view spec) {
  bool bright = false;
  std::string letters;
  for (char c : spec) {
    if (c == '+') bright = true;
    else if (c == '*' || c == ' ') continue;
    else letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (letters.empty()) return colour::Unset;
  std::sort(letters.begin(), letters.end());  // "GR" and "RG" name one colour
  struct Entry {
    const char* letters;
    int dim, bright;
  } table[] = {
      {"N", colour::Black, colour::DarkGrey}, {"B", colour::DarkBlue, colour::Blue},
      {"G", colour::DarkGreen, colour::Green}, {"BG", colour::DarkCyan, colour::Cyan},
      {"R", colour::DarkRed, colour::Red},     {"BR", colour::DarkPink, colour::Pink},
      {"GR", colour::Brown, colour::Yellow},   {"W", colour::PaleGrey, colour::White},
  };
  for (const Entry& e : table)
    if (letters == e.letters) return bright ? e.bright : e.dim;
  return colour::Unset;
}

}  // namespace

ConsoleColours console_colours(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  int out[6] = {colour::Unset, colour::Unset, colour::Unset, colour::Unset, colour::Unset, colour::Unset};
  // Settings: standard, enhanced, border, background, unselected.
  std::size_t start = 0;
  // The loop goes on while start has not passed the end, so a trailing comma still yields one
  // empty setting, which stays Unset.
  for (int setting = 0; setting < 5 && start <= text.size(); ++setting) {
    const std::size_t comma = text.find(',', start);
    std::string_view part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t slash = part.find('/');
    const int fg = colour_of(part.substr(0, slash));
    // A part without a slash leaves its background Unset.
    const int bg = slash == std::string_view::npos ? colour::Unset : colour_of(part.substr(slash + 1));
    // Only settings 0, 1 and 4 are kept, each as an fg/bg pair; border and background are parsed
    // and dropped. With "GR+/B,W+/R,,,N/W" the result is Yellow/DarkBlue, White/DarkRed and
    // Black/PaleGrey.
    const int slot = setting == 0 ? 0 : setting == 1 ? 2 : setting == 4 ? 4 : -1;
    if (slot >= 0) {
      out[slot] = fg;
      out[slot + 1] = bg;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {out[0], out[1], out[2], out[3], out[4], out[5]};
}

ConsoleWindow::ConsoleWindow(QWidget* owner, gui::Point pos, int columns, int rows, const std::string& title)
    : gui::Dialog(owner, pos, {100, 100}) {
  const QFontMetrics fm(gui::font_from_compound_name(kConsoleFont));
  // The width is the advance of 'M' per column, plus 12 pixels of margin and the scroll bar width.
  // With an 8-pixel advance, 80 columns give 652 pixels plus the scroll bar.
  const int w = fm.horizontalAdvance(QLatin1Char('M')) * columns + 12 + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int h = fm.lineSpacing() * rows + 12;
  // The placeholder size given to the base class is replaced here by the size measured from the
  // font.
  set_size({w, h});
  this->title = title;
  max_button = false;
  // The edit fills the drawing area, is read-only and does not wrap, so each line keeps its column
  // positions.
  screen = new gui::MultiLineEdit(drawing_area(), {0, 0}, {w, h}, {colour::Unset, colour::Unset, kConsoleFont});
  screen->editable = false;
  screen->word_wrap = false;
}

void ConsoleWindow::write(const std::string& utf8) {
  // The cursor is moved to the end first, so text is appended at the end even after a click
  // elsewhere; the scroll bar then follows the new text.
  screen->moveCursor(QTextCursor::End);
  screen->insertPlainText(QString::fromStdString(utf8));
  screen->verticalScrollBar()->setValue(screen->verticalScrollBar()->maximum());
}

std::string ConsoleWindow::text() const { return screen->text(); }

void ConsoleWindow::set_colours(const ConsoleColours& c) {
  screen->set_colour_fg(c.standard_fg);
  screen->set_colour_bg(c.standard_bg);
  // The drawing area gets the same background, so any margin around the edit matches it.
  drawing_area()->set_colour_bg(c.standard_bg);
}

void RunWin(TableNotices& notices, QWidget* oOwner, const ConsoleRoutine& cProc, gui::Size aWinSize,
            gui::Point aWinPos, const std::string& cTitle) {
  table::WorkAreas& areas = notices.areas();
  const QPointer<QWidget> oOldFocus = QApplication::focusWidget();
  const int nOldArea = areas.selected();
  // 0 stands for no current table; in that case the restore leaves the record pointer alone.
  const std::uint32_t nRec = areas.current() != nullptr ? areas.current()->recno() : 0;
  notices.suspend(nOldArea);

  ConsoleWindow oDosWin(oOwner, aWinPos, aWinSize.w, aWinSize.h, cTitle);
  // {0,0} means centred: the window is moved to half the difference between desktop size and
  // window size.
  if (aWinPos.x == 0 && aWinPos.y == 0) {
    const gui::Size d = gui::desktop_size(), s = oDosWin.current_size();
    oDosWin.set_pos({(d.w - s.w) / 2, (d.h - s.h) / 2});
  }

  // Every way out, a throwing routine included, gives the caller back what it had.
  struct Restore {
    // Restore is built after oDosWin, so it is destroyed first and its reference to the window is
    // still valid in the destructor.
    ConsoleWindow& win;
    TableNotices& notices;
    QPointer<QWidget> focus;
    int area;
    std::uint32_t rec;
    ~Restore() {
      win.destroy();
      // The QPointer is null if the focused widget was destroyed in the meantime, so focus goes
      // back only to a widget that still exists.
      if (focus) {
        focus->window()->activateWindow();
        focus->setFocus(Qt::OtherFocusReason);
      }
      table::WorkAreas& areas = notices.areas();
      areas.select(area);
      if (areas.current() != nullptr && rec > 0) areas.current()->go_to(rec);
      notices.resume(area);
    }
  } restore{oDosWin, notices, oOldFocus, nOldArea, nRec};

  oDosWin.create();
  oDosWin.screen->create();
  const gui::ModalScope modal(oDosWin);  // ends before the restoring
  oDosWin.set_colours(console_colours(kRunWinColours));
  // Closing does not end the routine; it only queues a Page Down key for the routine to read.
  oDosWin.on_close = [] { gui::postAppEvent(gui::Event::Key, gui::key::PgDn); };
  oDosWin.screen->set_focus();
  oDosWin.screen->setCursorWidth(2);
  // The routine runs synchronously inside the modal scope. When it returns or throws, the scope
  // ends first, then Restore undoes the setup.
  cProc(oDosWin);
}

}  // namespace orvex
