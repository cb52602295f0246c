#pragma once
// The example of the form-dialog toolkit: a record dialog over the order table "best" with
// tab pages, a scrolling data-entry page, a spin button, shortcuts from "~" captions, new
// records at the end of file and a uniqueness test on the order index.
#include <filesystem>
#include <memory>

#include "browse/xbp_get.h"
#include "core/app.h"
#include "platform/files/files.h"
#include "toolkit/data_entry_scroll_page.h"
#include "toolkit/dialog_tab_page.h"
#include "toolkit/get_field.h"
#include "toolkit/record_dialog.h"
#include "toolkit/run_win.h"

namespace orvex::examples {

// Makes the demo order table in folder when there is none and adds the fields the form shows
// (EXEMPLARE, EILIG) when they are missing. The folder becomes drive X: of the data root.
files::Status prepare_orders(App& app, const std::filesystem::path& folder);

class OrderForm {
 public:
  // Opens "best" in work area 1 and builds the dialog on it (not yet shown).
  OrderForm(App& app, TableNotices& notices, const std::filesystem::path& folder);
  ~OrderForm();

  void show();
  // The operator's loop until the dialog is closed.
  void run() { dlg->run(); }

  // Whether the order number shown is free in the order index; says so in a message box.
  bool check_unique();
  // Lists every order in a console window until a key is pressed; listed runs once the list
  // is written (the screenshots take their picture there).
  void list_orders(const std::function<void(ConsoleWindow&)>& listed = {});

  App& app;
  TableNotices& notices;
  std::filesystem::path index;
  std::unique_ptr<RecordDialog> dlg;
  DialogTabPage* auftrag = nullptr;
  DialogTabPage* weitere = nullptr;
  DataEntryScrollPage* scroll = nullptr;
  FieldEdit* auftrnr = nullptr;
  FieldEdit* kunde = nullptr;
  FieldEdit* email = nullptr;
  browse::XbpGet* notiz = nullptr;  // the log browser's entry field, through GetField
  std::unique_ptr<GetField> notiz_field;
  FieldSpin* exemplare = nullptr;
  FieldCheckBox* eilig = nullptr;
  gui::PushButton* anfuegen = nullptr;

 private:
  gui::PushButton* button(int column, int row, const std::string& caption, std::function<void()> action);
  void label(QWidget* parent, gui::Point pos, const std::string& caption);
};

}  // namespace orvex::examples
