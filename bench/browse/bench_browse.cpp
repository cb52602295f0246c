// The log browser on a big log table: how long until the last page is shown, how long a jump
// to the top takes, how much memory the process holds. Beside it the physical floor: one
// sequential read of the whole file.
//
//   bench_browse [RECORDS]      (default 1,000,000; the table is written to a temp folder)
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browse/edit_brow_x.h"
#include "platform/files/drives.h"
#include "platform/gui/events.h"
#include "testing/browse_support.h"
#include "testing/demo_root.h"
#include "testing/memory.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }


double sequential_read_ms(const std::filesystem::path& file) {
  const auto t = Clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(1 << 20);
  long long total = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += n;
  ::close(fd);
  const double ms = ms_since(t);
  std::printf("  sequential read of the file   %9.1f ms  (%lld bytes)\n", ms, total);
  return ms;
}

void paint(QWidget& w) {
  QCoreApplication::processEvents();
  (void)w.grab();  // every visible cell is fetched and drawn
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  orvex::gui::GuiSession session;

  namespace fs = std::filesystem;
  const orvex::testing::CDrive c_drive;
  const fs::path log = c_drive.cmail_dir() / "LOG_BREVOR.DBF";
  std::printf("log table with %ld records\n", n);
  orvex::testing::make_log_table(log, n);
  std::printf("  file size %.1f MB\n", static_cast<double>(fs::file_size(log)) / 1e6);

  const double floor_ms = sequential_read_ms(log);
  const long rss_before = orvex::testing::resident_kb();

  orvex::App app;
  {
    // In the program the main window is up before the browser: fonts and style are loaded.
    // A browser on a small table warms them here.
    const fs::path small = c_drive.cmail_dir() / "KLEIN.DBF";
    orvex::testing::make_log_table(small, 20);
    auto opened = orvex::browse::LogBrowser::open(app, "C:\\XARV\\CMail\\KLEIN.DBF");
    if (opened) {
      auto& warm = *opened;
      warm->show();
      paint(warm->window());
    }
  }
  // The table is opened first, as the browser does; the target counts from there.
  auto t = Clock::now();
  app.areas.select(app.areas.free_area());
  app.areas.use(log, orvex::table::OpenMode::Shared, "PROBE");
  const double open_ms = ms_since(t);
  app.areas.close_area();

  t = Clock::now();
  auto opened = orvex::browse::LogBrowser::open(app, "C:\\XARV\\CMail\\LOG_BREVOR.DBF");
  if (!opened) {
    std::printf("cannot open: %s\n", opened.reason().c_str());
    return 1;
  }
  auto b = std::move(opened).value();
  const double built_ms = ms_since(t);
  b->show();
  paint(b->window());
  const double show_ms = ms_since(t) - open_ms;
  std::printf("  (window and grid built in %.1f ms)\n", built_ms);

  t = Clock::now();
  b->grid().goTop();
  paint(b->window());
  const double top_ms = ms_since(t);

  t = Clock::now();
  b->grid().goBottom();
  paint(b->window());
  const double bottom_ms = ms_since(t);

  const long rss = orvex::testing::resident_kb();
  const bool ok = show_ms < 50 && top_ms < 50 && rss < 60 * 1024;
  std::printf("  table open                    %9.1f ms\n", open_ms);
  std::printf("  browser shown on last page    %9.1f ms  (target < 50 ms after the open)\n", show_ms);
  std::printf("  scroll to the top             %9.1f ms  (target < 50 ms)\n", top_ms);
  std::printf("  back to the bottom            %9.1f ms\n", bottom_ms);
  std::printf("  resident memory               %9.1f MB  (target < 60 MB; %.1f MB before the browser)\n",
              static_cast<double>(rss) / 1024.0, static_cast<double>(rss_before) / 1024.0);
  std::printf("  cursor on record %ld of %ld; sequential read %.1f ms\n", b->grid().rowPos(), b->grid().rowCount(), floor_ms);
  std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
  b.reset();
  return ok ? 0 : 1;
}
