#pragma once
// The mail log browser: the log table as a grid, one editable column per field, every
// correction written at once under a record lock.
#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "browse/mbrowse.h"
#include "browse/xbp_get.h"
#include "core/app.h"
#include "platform/gui/dialog.h"
#include "platform/gui/events.h"
#include "platform/gui/modal.h"
#include "platform/result/result.h"

namespace orvex::browse {

constexpr const char* kLogTitle = "Das Logbuch für Brevor";

struct Pos {
  int x = 0;
  int y = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};
// The position that centres a size in a reference size.
Pos CenterPos(gui::Size aSize, gui::Size aRefSize);

// A top-level dialog, 600 x 400, centred on the desktop, in the task bar, still hidden.
std::unique_ptr<gui::Dialog> GuiStdDialog(std::optional<std::string> cTitle = std::nullopt);

// An MBrowse over the current work area, created hidden; its navigation acts on whatever
// work area is current when it runs.
MBrowse* GuiBrowseDB(table::WorkAreas& areas, QWidget* oParent, gui::Point aPos = {}, gui::Size aSize = {});

// The data link of a field of the current work area ("ALIAS->FIELD" keeps its area), or
// nothing when there is no such field.
std::optional<ValueLink> EditBlock(table::WorkAreas& areas, const std::string& cFieldName);

// Stores xValue into the field of the current record under a record lock and commits.
// A German reason (naming the record) when the record is locked elsewhere or the value does
// not fit; nothing is stored then. Else the value now stored.
Result<Value> WriteField(table::WorkAreas& areas, const std::string& cField, const Value& xValue);

// The browser window over a table opened under the alias "LOG". Destroying it closes the
// window and the work area and selects the caller's work area again.
class LogBrowser {
 public:
  // A German reason when the table cannot be opened.
  static Result<std::unique_ptr<LogBrowser>> open(App& app, const std::string& path);
  ~LogBrowser();
  LogBrowser(const LogBrowser&) = delete;
  LogBrowser& operator=(const LogBrowser&) = delete;

  gui::Dialog& window() { return *oDlg_; }
  MBrowse& grid() { return *oBrowse_; }
  void show();
  // One event as the browser's loop treats it; true when the browser closes.
  bool handle(const gui::AppEvent& e);
  void run();  // until closed

 private:
  LogBrowser(App& app, int previous_area, int log_area);
  App& app_;
  int previous_area_;
  int log_area_;
  std::unique_ptr<gui::Dialog> oDlg_;
  MBrowse* oBrowse_ = nullptr;
  std::optional<gui::WindowLoop> loop_;
  std::optional<gui::ModalScope> modal_;  // from show() until the browser goes
  QPointer<QWidget> focus_before_;
  QPointer<QWidget> window_before_;
};

// Opens the table (the mail log table when name is empty) a second time under the alias
// "LOG", shows it and returns when the operator closes the window. A table that cannot be
// opened is reported and the caller goes on.
void EditBrowX(App& app, std::optional<std::string> name = std::nullopt);

}  // namespace orvex::browse
