#include "toolkit/yncbox.h"

#include "platform/gui/boxes.h"
#include "platform/gui/colours.h"
#include "platform/gui/desktop.h"
#include "toolkit/confirm_boxes.h"

namespace orvex {

int YNCBOX(App& app, TableNotices& notices, const YncArgs& args, RecordDialog** window) {
  table::WorkAreas& areas = notices.areas();
  const int caller_area = areas.selected();
  const std::string message = args.cMessage.value_or("A U F W A C H E N !");
  const std::string title = args.cTitle.value_or("A C H T U N G !");
  const gui::Size desk = gui::desktop_size();
  const gui::Point pos = args.aPos.value_or(
      gui::Point{desk.w - static_cast<int>(315 * app.nH), desk.h - static_cast<int>(330 * app.nV)});
  const gui::Size size =
      args.aSize.value_or(gui::Size{static_cast<int>(250 * app.nH), static_cast<int>(300 * app.nV)});

  int own_area = 0;  // the area YNCBOX opened a table in, closed with the window
  int bound = args.nA > 0 ? args.nA : caller_area;
  if (!args.cDatei.empty()) {
    bound = args.nA > 0 ? args.nA : areas.free_area();
    areas.select(bound);
    try {
      // Its own alias: the caller may have the same table open under the file's name.
      if (areas.use(args.cDatei, table::OpenMode::Default, "YNCBOX" + std::to_string(bound))) own_area = bound;
      else gui::message_box("Tabelle " + args.cDatei + " wird gerade exklusiv benutzt.");
    } catch (const table::TableError& e) {
      gui::message_box(e.what());
    }
  }
  areas.select(bound);
  // Through the notices: a dialog bound to this area writes its edits into the record it shows
  // before the pointer leaves it, or keeps the pointer (and its edits) where they are.
  if (args.nRec > 0 && areas.current() != nullptr) (void)notices.go_to(args.nRec);

  auto* dlg = new RecordDialog(app, notices, args.oOwner, pos, size);
  dlg->title = title;
  dlg->max_button = false;
  dlg->always_on_top = true;
  dlg->create();
  dlg->drawing_area()->set_colour_bg(gui::colour::DarkCyan);
  dlg->on_close = [dlg, &areas, own_area] {
    dlg->destroy();
    if (own_area > 0) {
      const int selected = areas.selected();
      areas.select(own_area);
      areas.close_area();
      areas.select(selected);
    }
    dlg->deleteLater();
  };
  dlg->show();
  areas.select(caller_area);
  if (window != nullptr) *window = dlg;

  return ConfirmBoxNeu(dlg->drawing_area(), message, title, mb::YesNo, mb::IconQuestion, mb::DefaultButton2);
}

}  // namespace orvex
