// orvex-mail: the unattended mail dispatcher with its operator window.
#include <QApplication>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "app/journal.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/queue_status.h"
#include "app/startup.h"
#include "core/process_settings.h"
#include "platform/files/drives.h"
#include "platform/gui/boxes.h"
#include "platform/gui/events.h"
#include "platform/pace/pace.h"
#include "platform/print/printer.h"
#include "platform/process/outermost.h"
#include "platform/process/stop_request.h"

namespace {

constexpr int kExitError = 5;  // an error no part of the program handles

// Started from a desktop icon nobody reads stderr: a refused command line shows in a box too.
void show_refusal(int argc, char** argv, const std::string& message) {
  const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool offscreen = platform != nullptr && std::string_view(platform) == "offscreen";
  // Nobody could see, let alone close, the box.
  if (!display || offscreen || orvex::asks_headless(argc, argv)) return;
  QApplication qapp(argc, argv);
  orvex::gui::message_box(message, "ORVEX-Mail - Fehler");
}

// Qt warns at every start of a service that has no XDG_RUNTIME_DIR (a system unit without a
// login): a folder of our own, mode 700, removed at the end. A start that was killed cannot
// remove it: each folder is held with a lock for the life of its process, and the next start
// removes those of our user that nobody holds.
class PrivateRuntimeDir {
 public:
  static constexpr std::string_view kPrefix = "orvex-mail-runtime-";

  void make_when_missing() {
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    remove_stale(tmp);
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given != nullptr && *given != '\0') return;
    // Made and locked under another name first: a start beside us must never find it unheld.
    std::string made = (tmp / "orvex-mail-neu-XXXXXX").string();
    if (::mkdtemp(made.data()) == nullptr) return;
    lock_ = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const std::string named = (tmp / (std::string(kPrefix) + made.substr(made.size() - 6))).string();
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0 || ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE) != 0) {
      ::rmdir(made.c_str());
      return;
    }
    path_ = named;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  PrivateRuntimeDir() = default;
  PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
  PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;
  ~PrivateRuntimeDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    if (lock_ >= 0) ::close(lock_);
  }

 private:
  std::string path_;
  int lock_ = -1;

  // Only folders of our own user, never through a link, and only when no living start holds them.
  static void remove_stale(const std::filesystem::path& tmp) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
      }
      ::close(fd);
    }
  }
};

}  // namespace

namespace {

int run_program(int argc, char** argv) {
  const orvex::Result<orvex::Options> parsed = orvex::parse_options(argc, argv);
  if (!parsed) {
    std::cerr << parsed.reason();
    show_refusal(argc, argv, parsed.reason());
    return orvex::kExitUsage;
  }
  if (!parsed->help.empty()) {
    std::cout << parsed->help;
    return 0;
  }
  const orvex::Options& opts = *parsed;
  try {
    orvex::files::load_drives_from_env();
    for (const auto& spec : opts.drives) orvex::files::add_drive_spec(spec);
  } catch (const std::exception& e) {
    std::cerr << "orvex-mail: " << e.what() << "\n";
    show_refusal(argc, argv, std::string("orvex-mail: ") + e.what());
    return orvex::kExitUsage;
  }
  if (opts.status) return orvex::status::run(opts.json, std::cout, std::cerr);
  orvex::set_pace_factor(opts.pace);
  PrivateRuntimeDir runtime_dir;
  if (opts.headless) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    orvex::process::catch_stop_signals();
    runtime_dir.make_when_missing();
  }

  QApplication qapp(argc, argv);
  orvex::gui::set_headless(opts.headless);
  orvex::set_panel_echo(opts.verbose);
  int code = kExitError;
  {
    orvex::gui::GuiSession session;
    try {
      orvex::dbeSys();
      orvex::AppSys();
      orvex::RunMode mode;
      mode.headless = opts.headless;
      mode.once = opts.once;
      mode.service = opts.headless && !opts.once;
      mode.maintenance = opts.edit_connection    ? orvex::MaintenanceMode::Connection
                         : opts.edit_whitelist   ? orvex::MaintenanceMode::Whitelist
                         : opts.import_addresses ? orvex::MaintenanceMode::Import
                                                 : orvex::MaintenanceMode::None;
      mode.lpt1 = opts.lpt1;
      mode.lpt = opts.lpt;
      mode.alerts_new = opts.alerts == "new";
      orvex::print::set_pdf_output(opts.print_pdf);
      code = orvex::Main(opts.cTimerMin, mode);
    } catch (const std::exception& e) {
      // The default error handler: tell the operator, leave a trace for the log.
      if (opts.headless) orvex::journal(orvex::Level::Error, std::string("orvex-mail: ") + e.what());
      std::cerr << "orvex-mail: " << e.what() << "\n";
      if (!opts.headless) orvex::gui::message_box(e.what(), "ORVEX-Mail - Fehler");
    }
  }
  if (opts.headless) {
    const char* reason = orvex::process::stop_requested() ? "Signal zum Beenden (SIGTERM/SIGINT)"
                         : code == 0                      ? "normales Ende"
                                                          : "Fehler";
    orvex::journal(code == 0 ? orvex::Level::Info : orvex::Level::Error, orvex::stop_text(reason, code));
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  return orvex::process::run_main("orvex-mail", kExitError, argc, argv, run_program);
}
