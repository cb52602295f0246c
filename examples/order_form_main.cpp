// orvex-order-form: the toolkit's example, a record dialog over the order table "best".
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <filesystem>
#include <iostream>

#include "examples/order_form.h"
#include "platform/gui/boxes.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "platform/process/outermost.h"
#include "toolkit/yncbox.h"

namespace fs = std::filesystem;
using namespace orvex;

namespace {

// Pumps pending events first so the widget's latest changes are painted before grab(); it prints
// whether the file was written and returns that, so every picture can be folded into one result.
bool save(QWidget* w, const fs::path& file) {
  QCoreApplication::processEvents();
  const bool ok = w->grab().save(QString::fromStdString(file.string()));
  std::cout << (ok ? "" : "NICHT ") << "geschrieben: " << file.string() << "\n";
  return ok;
}

// Shows the form and takes its pictures in a fixed order: the first page, the second page scrolled
// down twice, a new order at end of file, the list, then the alert. Any failed save makes the
// result 1.
int screenshots(App& app, TableNotices& notices, examples::OrderForm& form, const fs::path& dir) {
  fs::create_directories(dir);
  bool ok = true;
  form.show();
  ok &= save(form.dlg.get(), dir / "order-form-auftrag.png");

  form.weitere->handle_activate();
  form.scroll->scrolldn();
  form.scroll->scrolldn();
  ok &= save(form.dlg.get(), dir / "order-form-weitere.png");

  form.auftrag->handle_activate();
  notices.go_eof();
  form.auftrnr->set_text("4711");
  form.kunde->set_text("Neukunde GmbH");
  form.exemplare->set_value(3);
  form.auftrnr->set_focus();
  ok &= save(form.dlg.get(), dir / "order-form-neu.png");

  std::string refused;
  // While this answerer is set, each message box returns 0 at once and its text is kept in
  // refused, so the run needs no operator.
  gui::set_box_answerer([&](const gui::BoxRequest& r) {
    refused = r.text;
    return 0;
  });
  notices.go_top();  // refused: 4711 is taken
  std::cout << "Meldung: " << refused << "\n";

  form.list_orders([&](ConsoleWindow& w) {
    ok &= save(&w, dir / "order-form-liste.png");
    // The posted key ends list_orders' wait for a key press, so the call returns once the picture
    // is taken.
    gui::postAppEvent(gui::Event::Key, 'x', 0, w.screen);
  });

  RecordDialog* alert = nullptr;
  YNCBOX(app, notices, {}, &alert);
  // alert is only used when YNCBOX set it. The dialog is closed, and the deferred deletes are run,
  // so it is gone before the answerer is cleared.
  if (alert != nullptr) {
    ok &= save(alert, dir / "order-form-alarm.png");
    alert->close_request();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  gui::set_box_answerer({});
  form.auftrnr->undo();
  return ok ? 0 : 1;
}

}  // namespace

namespace {

int run_program(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QTranslator qt_de;
  // The German Qt translation is installed only when it loads from Qt's translation folder; the
  // program runs on without it.
  if (qt_de.load(QLocale(QLocale::German), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&qt_de);

  CLI::App cli{"Beispiel der Formular-Werkzeuge: Aufträge der Tabelle best.dbf bearbeiten", "orvex-order-form"};
  fs::path data = "orvex-order-form-daten";
  fs::path shots;
  cli.add_option("--data", data, "Ordner mit best.dbf und xauftrnr.ntx (Demodaten werden angelegt, wenn sie fehlen)");
  cli.add_option("--screenshots", shots, "Bilder der Dialoge in diesen Ordner schreiben, dann enden");
  // On --help or a bad option, CLI11_PARSE returns from run_program with CLI11's exit code.
  CLI11_PARSE(cli, argc, argv);

  int rc = 0;
  {
    // The session, app and notices live in this block, so they are destroyed before rc is
    // returned.
    gui::GuiSession session;
    App app;
    TableNotices notices(app.areas);
    files::Status prepared = examples::prepare_orders(app, data);
    // A folder or table that cannot be prepared is reported with its reason and ends the program
    // with 1 before any form is built.
    if (!prepared) {
      std::cerr << "orvex-order-form: " << prepared.reason() << "\n";
      return 1;
    }
    try {
      examples::OrderForm form(app, notices, data);
      // With --screenshots, the form is driven without an operator and the exit code says whether
      // every picture was written. Otherwise the operator's loop runs until the dialog closes.
      if (!shots.empty()) {
        rc = screenshots(app, notices, form, shots);
      } else {
        form.show();
        form.run();
      }
    } catch (const table::TableError& e) {
      std::cerr << "orvex-order-form: " << e.what() << "\n";
      rc = 1;
    } catch (const fs::filesystem_error& e) {
      std::cerr << "orvex-order-form: Datei " << e.path1().string() << " kann nicht gelesen werden\n";
      rc = 1;
    }
    app.areas.close_all();
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  return orvex::process::run_main("orvex-order-form", 1, argc, argv, run_program);
}
