// The log browser opened and closed again and again, as an operator does over a day: the
// resident memory after a warm-up of ten cycles and after the last. Run under heaptrack or valgrind
// --tool=massif to see what stays behind.
//
//   browse_cycles [CYCLES]      (default 30; a log table of 40 entries in a temp folder)
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "browse/edit_brow_x.h"
#include "platform/files/drives.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "testing/browse_support.h"
#include "testing/demo_root.h"
#include "testing/memory.h"

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 30;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  orvex::gui::GuiSession session;

  namespace fs = std::filesystem;
  const orvex::testing::CDrive c_drive;
  const fs::path log = c_drive.cmail_dir() / "LOG_BREVOR.DBF";
  orvex::testing::make_log_table(log, 40);

  orvex::App app;
  const int warm_up = 10;
  long first = 0;
  for (int i = 1; i <= cycles; ++i) {
    auto opened = orvex::browse::LogBrowser::open(app, "C:\\XARV\\CMail\\LOG_BREVOR.DBF");
    if (!opened) {
      std::printf("cannot open: %s\n", opened.reason().c_str());
      return 1;
    }
    auto b = std::move(opened).value();
    b->show();
    QCoreApplication::processEvents();
    (void)b->window().grab();
    // A cell edited and left, as the operator corrects an entry.
    orvex::gui::postAppEvent(orvex::gui::Event::Key, orvex::gui::key::Enter, 0, &b->grid());
    orvex::gui::postAppEvent(orvex::gui::Event::Key, orvex::gui::key::Down, 0, &b->grid());
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::processEvents();
      while (auto e = orvex::gui::poll_event()) b->handle(*e);
    }
    b.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // The first cycles fill Qt's caches and malloc's arenas once; growth after them is what stays.
    if (i == std::min(cycles, warm_up)) first = orvex::testing::resident_kb();
  }
  const long last = orvex::testing::resident_kb();
  const int counted = cycles - std::min(cycles, warm_up);
  std::printf("resident memory after cycle %d: %.1f MB, after cycle %d: %.1f MB (%+.1f kB per cycle)\n",
              std::min(cycles, warm_up), static_cast<double>(first) / 1024.0, cycles,
              static_cast<double>(last) / 1024.0,
              counted > 0 ? static_cast<double>(last - first) / counted : 0.0);
  return 0;
}
