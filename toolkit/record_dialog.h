#pragma once
// A dialog bound to the current record of one work area: its edit controls show the record's
// fields, are written back before the record pointer moves and reloaded after it moved. Keys
// typed in its key controls go to its shortcuts first; Enter moves to the next key control.
#include <QPointer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/gui/dialog.h"
#include "platform/gui/events.h"
#include "platform/gui/statics.h"
#include "platform/result/result.h"
#include "toolkit/data_controls.h"
#include "toolkit/record_tables.h"
#include "toolkit/sc_manager.h"
#include "toolkit/table_notices.h"

namespace orvex {

// Settings of the form dialogs that the application gives.
struct FormSettings {
  std::string cBfont;         // font override such as "10.Arial"; used when its size is above 5
  std::string cSerieBM = "F"; // anything but "F": no system menu, no minimise/maximise buttons
};

// The dialog font: cBfont when its leading number is above 5, else by the desktop width.
std::string dialog_font(int desktop_width, const std::string& cBfont);

// True when done succeeded; else the operator gets its reason in a message box.
bool ok_or_tell(const Result<>& done);

class RecordDialog : public gui::Dialog, public SCManager, public DbClient {
 public:
  // No position: 100 x 100 pixels, centred on the owner (the desktop without one).
  RecordDialog(App& app, TableNotices& notices, QWidget* owner, std::optional<gui::Point> pos, gui::Size size,
               FormSettings settings = {}, bool visible = true);
  ~RecordDialog() override;

  // Binds to the selected work area and registers for its notices.
  void create() override;
  // Re-binds when the selected work area changed; forgets the controls.
  void configure() override;
  // Deregisters from its work area; the window stays an object until deleted.
  void destroy() override;
  void resized(gui::Size old_size, gui::Size new_size) override;

  void addEditControl(DataControl& oXbp);
  // Enabled only while the dialog shows the empty record at the end of file.
  void addAppendControl(gui::Control& oXbp);
  void addKeyControl(gui::Control& oXbp);

  bool notify(DbNotice notice) override;
  void readData();
  // Every edit control valid; the first one that is not gets the focus and its reason shown.
  bool validateAll();
  // Writes the changed controls into the record under one lock, all of them or none; at the end
  // of file into a new record. A German reason (for a message box) when nothing could be written;
  // an invalid control has the focus then.
  Result<> writeData();
  // Whether no other live record carries key in the index (default: the dialog's seekOrder).
  // An index that cannot be read gives the German reason; the edits stay as they are.
  Result<bool> isIndexUnique(std::string_view key, const std::filesystem::path& ntx = {});
  void setDisplayFocus();
  // The key callback of the key controls. True when the key was used (shortcut, Enter).
  bool keyHandler(int nKey, gui::Control& oXbp);
  files::Status StrukturErweiterung(const std::string& cDatei, const std::vector<table::FieldDef>& aNeuFeld, int nA,
                                    const std::vector<std::string>& indexes = {});
  void AddLabel(const std::string& cCaption);
  void AddIconBar();

  // For the dialog's loop: offers a key typed in a key control to keyHandler; true when used.
  bool offer_key(const gui::AppEvent& e);
  // Runs the dialog's own loop until it is destroyed; Esc asks to close.
  void run();

  bool appendMode = false;
  int area = 0;
  std::function<std::string(RecordDialog&)> newTitle;
  struct ContextMenu {
    std::function<void()> disableBottom, enableEof;
  };
  std::optional<ContextMenu> contextMenu;
  std::function<void(RecordDialog&)> windowMenu;  // its checkItem
  QPointer<QWidget> currentControl;
  std::filesystem::path seekOrder;  // the index isIndexUnique searches by default
  std::string seekExpr, seekTitle, cFont;
  std::vector<std::string> seekFields;
  int nHeightTitlebar = 0, nHeightMenubar = 0, nWidthBorder = 0, nHeightBorder = 0;
  std::unique_ptr<gui::Dialog> oLabel, oIconBar;
  bool always_on_top = false;
  // Run after changes were written (for example to rebuild an index over a changed key).
  std::function<void()> written;

  std::vector<DataControl*> editControls() const;
  std::vector<gui::Control*> appendControls() const;
  std::vector<gui::Control*> keyControls() const;

 private:
  struct Bound {
    DataControl* data;
    QPointer<QWidget> widget;
  };
  void read_metrics();
  Result<> all_valid(const std::vector<DataControl*>& controls);
  void set_append_controls(bool on);
  bool close_asked();

  App& app_;
  TableNotices& notices_;
  std::vector<Bound> edit_;
  std::vector<QPointer<QWidget>> append_;
  std::vector<QPointer<QWidget>> keys_;
  bool registered_ = false;
};

}  // namespace orvex
