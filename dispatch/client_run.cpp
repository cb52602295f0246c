#include "dispatch/client_run.h"

#include <optional>

#include "dispatch/invocation.h"
#include "platform/files/files.h"
#include "platform/pace/pace.h"
#include "platform/process/process.h"

namespace orvex::dispatch {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::optional<std::string> ready(const std::string& result_winpath) {
  if (!files::file_exists(result_winpath)) return std::nullopt;
  // The client renames a finished file into place, so existing means complete.
  return files::try_read_file(result_winpath);
}

// Forgets the child however the run ends (it is reaped in the background).
struct Released {
  int pid;
  ~Released() { process::release(pid); }
};

}  // namespace

ClientRun run_client(const std::string& cDatver, const std::vector<std::string>& argv,
                     const process::Environment& env, const std::string& result_winpath, milliseconds bound) {
  const auto started_at = Clock::now();
  const process::Started started = start_client(cDatver, argv, env);
  if (!started.ok) return {ClientRun::End::NotStarted, {}, started.error};
  const Released released{started.pid};
  const auto found = [](std::string text) { return ClientRun{ClientRun::End::Result, std::move(text), {}}; };

  if (pace_factor() >= 1) {
    pace(500);
    if (auto r = ready(result_winpath)) return found(*r);
    pace(1000);
    if (auto r = ready(result_winpath)) return found(*r);
  }
  for (;;) {
    if (auto r = ready(result_winpath)) return found(*r);
    if (auto ended = process::wait_for_exit(started.pid, milliseconds(10))) {
      // Written just before it ended?
      if (auto r = ready(result_winpath)) return found(*r);
      return {ClientRun::End::NoAnswer, {},
              ended->by_signal ? "Mail-Client durch Signal " + std::to_string(ended->code) +
                                     " beendet, ohne Ergebnisdatei"
                               : "Mail-Client endete mit Code " + std::to_string(ended->code) +
                                     " ohne Ergebnisdatei"};
    }
    if (Clock::now() - started_at >= bound) break;
  }
  process::end_child(started.pid);
  if (auto r = ready(result_winpath)) return found(*r);
  return {ClientRun::End::NoAnswer, {},
          "Mail-Client lief nach " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
              " Sekunden noch und wurde beendet"};
}

}  // namespace orvex::dispatch
