// orvex-mail: the unattended mail dispatcher with its operator window.
#include <QApplication>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "app/config_file.h"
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
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (lock_ >= 0) ::close(lock_);
    // A program started anew in this process makes its own.
    unsetenv("XDG_RUNTIME_DIR");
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

// A service asked by SIGHUP to read its settings again ends as for a stop and then starts
// anew in the same process (systemd keeps it as the main process), with the environment it
// was started with.
struct Restart {
  bool wanted = false;
  std::optional<std::string> drives;  // ORVEX_DRIVES as found at the start
};
Restart restart;

int restart_in_place(const std::vector<std::string>& args) {
  if (restart.drives) setenv("ORVEX_DRIVES", restart.drives->c_str(), 1);
  else unsetenv("ORVEX_DRIVES");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::cout << std::flush;
  ::execv("/proc/self/exe", argv.data());
  orvex::journal(orvex::Level::Error,
                 std::string("orvex-mail: Neustart nach SIGHUP misslungen: ") + std::strerror(errno));
  return kExitError;
}

}  // namespace

namespace {

int run_program(int argc, char** argv) {
  if (const char* drives = std::getenv("ORVEX_DRIVES")) restart.drives = drives;
  // The machine's settings give INTERVAL and --alerts when the command line does not.
  const orvex::Result<orvex::config::Settings> machine =
      orvex::config::read(orvex::config::file_to_read(std::getenv("ORVEX_CONFIG")));
  orvex::Options preset;
  if (machine && machine->interval) preset.cTimerMin = *machine->interval;
  if (machine && machine->alerts) preset.alerts = *machine->alerts;
  const orvex::Result<orvex::Options> parsed = orvex::parse_options(argc, argv, preset);
  if (!parsed) {
    std::cerr << parsed.reason();
    show_refusal(argc, argv, parsed.reason());
    return orvex::kExitUsage;
  }
  if (!parsed->help.empty()) {
    std::cout << parsed->help;
    return 0;
  }
  if (!machine) {
    std::cerr << "orvex-mail: " << machine.reason() << "\n";
    show_refusal(argc, argv, "orvex-mail: " + machine.reason());
    return orvex::kExitUsage;
  }
  const orvex::Options& opts = *parsed;
  try {
    try {
      orvex::files::load_drives(machine->drives);
    } catch (const std::exception& e) {
      throw std::runtime_error("Einstellungsdatei " + machine->file.string() + ", drives: " + e.what());
    }
    orvex::files::load_drives_from_env();
    for (const auto& spec : opts.drives) orvex::files::add_drive_spec(spec);
  } catch (const std::exception& e) {
    std::cerr << "orvex-mail: " << e.what() << "\n";
    show_refusal(argc, argv, std::string("orvex-mail: ") + e.what());
    return orvex::kExitUsage;
  }
  if (!machine->workdir.empty() && ::chdir(machine->workdir.c_str()) != 0) {
    const std::string why = "orvex-mail: Arbeitsordner " + machine->workdir + " (workdir in " +
                            machine->file.string() + ") nicht erreichbar: " + std::strerror(errno);
    std::cerr << why << "\n";
    show_refusal(argc, argv, why);
    return kExitError;
  }
  if (opts.status) return orvex::status::run(opts.json, std::cout, std::cerr);
  // The mail clients map the drives as we do, wherever they came from.
  setenv("ORVEX_DRIVES", orvex::files::drive_map_text().c_str(), 1);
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
    restart.wanted = !opts.once && code == 0 && orvex::process::restart_requested();
    const char* reason = restart.wanted                       ? "SIGHUP, Neustart mit neu gelesenen Einstellungen"
                         : orvex::process::restart_requested() ? "Signal zum Beenden (SIGHUP)"
                         : orvex::process::stop_requested()    ? "Signal zum Beenden (SIGTERM/SIGINT)"
                         : code == 0                           ? "normales Ende"
                                                               : "Fehler";
    orvex::journal(code == 0 ? orvex::Level::Info : orvex::Level::Error, orvex::stop_text(reason, code));
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt may take its own arguments out of argv.
  const std::vector<std::string> args(argv, argv + argc);
  const int code = orvex::process::run_main("orvex-mail", kExitError, argc, argv, run_program);
  if (restart.wanted) return restart_in_place(args);
  return code;
}
