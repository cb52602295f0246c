// Writes review pictures of the windows: orvex-screenshots <folder>. Runs on any Qt platform
// (offscreen included). The panels show what the program itself writes for a small data root
// laid out in a temporary folder.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/main_window.h"
#include "app/start_window.h"
#include "dialogs/message_window.h"
#include "dispatch/folder_reports.h"
#include "dispatch/outbox.h"
#include "platform/files/drives.h"
#include "platform/gui/boxes.h"
#include "platform/gui/events.h"
#include "platform/gui/statics.h"
#include "platform/pace/pace.h"
#include "platform/process/outermost.h"

namespace fs = std::filesystem;

namespace {

// Runs pending events before grabbing so that layout and paint changes, such as the hover colour
// set by a motion call, show in the picture. A failed write is reported on stderr, and the path is
// printed on stdout in either case.
void save(QWidget* w, const fs::path& file) {
  QCoreApplication::processEvents();
  if (!w->grab().save(QString::fromStdString(file.string()))) std::cerr << "cannot write " << file << "\n";
  std::cout << file.string() << "\n";
}

// Grabs the next top-level window with this title once it shows, then asks it to close.
void grab_when_shown(const QString& title, const fs::path& file, std::function<void()> close) {
  // The check is queued before the caller opens a modal box, which blocks, and it runs inside that
  // box's own event loop. It looks only once, 50 ms later: if no visible top-level window has this
  // title then, nothing is saved and close is not called.
  QTimer::singleShot(50, [title, file, close] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == title) {
        save(w, file);
        close();
        return;
      }
  });
}

// Creates the parent folders first. Binary mode writes the bytes exactly as given, with no
// line-end translation.
void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A data root with jobs waiting, one failed and one quarantined job.
fs::path lay_out_data_root() {
  // mkdtemp rewrites the trailing XXXXXX in place and creates the folder, so the template must be
  // a writable array and not a string literal.
  char tmpl[] = "/tmp/orvex-screenshots-XXXXXX";
  const fs::path c = mkdtemp(tmpl);
  // The jobs go into the outbox under the root's XARV\CMail. The root is mapped as drive C further
  // down, so the windows find these files through their drive-letter paths.
  const fs::path out = c / "XARV" / "CMail" / "Ausgang";
  put(out / "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall 004711");
  put(out / "Vorsorge_2024-05-17_004713_1.ausg", "E-Mail|||Vorsorge 004713");
  put(out / "Rechnung_2024-05-17_004714_1.ausg", "{dora.lang@example.org,emil.wolf@example.org}|||Rechnung");
  put(out / "failure" / "Sterbefall_2024-05-17_004716_1.ausg", "abgelehnt@example.org");
  put(out / "failure" / "Sterbefall_2024-05-17_004716_1.result", "{\"status\": \"failure\"}");
  put(out / "quarantine" / "Sterbefall_2024-05-17_004715_1.ausg", "fremd@example.com");
  return c;
}

}  // namespace

namespace {

int run_program(int argc, char** argv) {
  QApplication qapp(argc, argv);
  // With no argument, the pictures go to docs/screenshots relative to the working directory.
  const fs::path dir = argc > 1 ? argv[1] : "docs/screenshots";
  fs::create_directories(dir);
  orvex::set_pace_factor(0);
  const fs::path root = lay_out_data_root();
  // From here on, every C: path the program resolves lands inside the temporary root.
  orvex::files::set_drive('C', root);

  orvex::gui::GuiSession session;
  orvex::App app;
  // Both callbacks capture app by reference. That holds because app and texts live in the same
  // scope and app is declared first.
  const orvex::MainWindowTexts texts{[&app] { return orvex::dispatch::outbox_overview(app.cDatver, app.CRLF); },
                                     [&app](int n) { return orvex::dispatch::SendeFehler(app, n); }};
  {
    // Each window lives in its own block, so it is destroyed before the next one is built.
    orvex::MainWindow win(app, texts, {});
    // Both retry indicators are set before the grab so the picture shows them.
    orvex::set_retry_indicator(app, 1);
    orvex::set_retry_indicator(app, 2);
    save(&win.dialog(), dir / "main-window-1200x750.png");
    win.oXbpBH->motion({5, 5});  // hover colour on HALT
    save(&win.dialog(), dir / "main-window-hover-halt.png");
    // Moves the pointer outside the button again, which clears the hover state.
    win.oXbpBH->motion({-1, -1});
  }
  // The second main window is built from these size fields. The first one used the App's defaults.
  app.nXSize = 1000, app.nYSize = 600, app.nX = 1.0, app.nY = 0.6;
  {
    orvex::MainWindow win(app, texts, {});
    orvex::set_retry_indicator(app, 1);
    orvex::set_retry_indicator(app, 2);
    save(&win.dialog(), dir / "main-window-1000x600.png");

    // The box the table helpers show when a table stays locked.
    const std::string title = "Datei C:\\XARV\\CMAIL\\LOG_BREVOR kann nicht ge\xC3\xB6" "ffnet werden!";
    // The grab is queued before confirm_box because confirm_box does not return until the box
    // closes. Closing the active modal widget ends it.
    grab_when_shown(QString::fromStdString(title), dir / "retry-confirmation.png", [] {
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    orvex::gui::confirm_box(win.dialog().widget(), title, "Nochmal versuchen=JA - Programmabbruch=NEIN");
  }
  {
    // The start window is destroyed when start leaves this block.
    auto start = orvex::show_start_window(app);
    save(start.get(), dir / "start-window.png");
  }
  // As with the confirmation box, the grab is queued before the blocking Modaldialog_ml call. Its
  // close callback posts a close request, which ends that call.
  grab_when_shown("Abschluss-Meldung:", dir / "message-window.png", [] { orvex::gui::post_close_request(); });
  orvex::Modaldialog_ml("Probleme beim Senden!\r\nVermutlich:\r\nKeine R\xC3\xBC" "ckmeldung vom Mail-Server.",
                        "Abschluss-Meldung:", nullptr, 500, 500, true);
  // Deletes the laid-out data root once every picture has been taken.
  fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Passes run_program to run_main together with the program name used for this tool.
  return orvex::process::run_main("orvex-screenshots", 1, argc, argv, run_program);
}
