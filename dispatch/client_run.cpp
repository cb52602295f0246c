#include "dispatch/client_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "client/contract.h"
#include "platform/files/files.h"
#include "platform/pace/pace.h"
#include "platform/process/process.h"
#include "platform/process/stop_request.h"

namespace orvex::dispatch {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::optional<std::string> ready(const std::string& result_winpath) { return final_result(result_winpath, false); }

// Forgets the child however the run ends (it is reaped in the background).
struct Released {
  int pid;
  ~Released() { process::release(pid); }
};

// The job's lock file, open and locked. Opened without O_CLOEXEC on purpose: the client
// started next inherits it and keeps the lock after our descriptor is closed.
class JobLock {
 public:
  explicit JobLock(const std::string& lock_winpath) {
    if (lock_winpath.empty()) return;
    try {
      path_ = files::resolve(lock_winpath).string();
    } catch (const std::exception&) {
      return;
    }
    // Never through a link: one of this name would have us create or lock a file elsewhere.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) close();
  }
  ~JobLock() { close(); }
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;

  // Our own descriptor goes; the client's copy keeps the lock while it runs.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Once the client has ended nobody holds the lock: the file can go.
  void remove() const {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::optional<std::string> final_result(const std::string& result_winpath, bool client_ended) {
  if (!files::file_exists(result_winpath)) return std::nullopt;
  // Only the file itself: a pipe in its place would hold the round, a link carry anything in.
  const Result<std::string> text = files::read_regular_file(result_winpath, kResultFileLimit);
  if (!text || cmail::still_sending(*text)) return std::nullopt;
  // Once the client has ended, whatever it left is its answer.
  if (!client_ended && !cmail::complete(*text)) return std::nullopt;
  return *text;
}

bool wait_for_earlier_client(const std::string& lock_winpath, milliseconds bound) {
  std::string path;
  try {
    if (!files::file_exists(lock_winpath)) return true;
    path = files::resolve(lock_winpath).string();
  } catch (const std::exception&) {
    return true;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return true;
  const auto until = Clock::now() + bound;
  bool free = false;
  // A program asked to end does not wait on: the job is decided by the next start.
  while (!(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && Clock::now() < until && !process::stop_requested())
    std::this_thread::sleep_for(milliseconds(10));
  // Only this program makes the file, one copy at a time: removing it while we hold the lock
  // cannot pull it away from anybody.
  if (free) ::unlink(path.c_str());
  ::close(fd);
  return free;
}

ClientRun run_client(const std::function<process::Started()>& start, const std::string& result_winpath,
                     milliseconds bound, const std::string& lock_winpath) {
  const auto started_at = Clock::now();
  JobLock lock(lock_winpath);
  const process::Started started = start();
  lock.close();
  if (!started) {
    lock.remove();
    return {ClientRun::End::NotStarted, {}, started.reason()};
  }
  const Released released{started->pid};
  struct RemoveWhenDone {
    const JobLock& lock;
    ~RemoveWhenDone() { lock.remove(); }
  } remove_when_done{lock};
  const auto found = [](std::string text) { return ClientRun{ClientRun::End::Result, std::move(text), {}}; };

  if (pace_factor() >= 1) {
    pace(500);
    if (auto r = ready(result_winpath)) return found(*r);
    pace(1000);
    if (auto r = ready(result_winpath)) return found(*r);
  }
  // The client is looked for after each wait, not before the first: just started, it cannot
  // have answered yet, and once it has ended its whole result counts.
  for (;;) {
    if (auto ended = process::wait_for_exit(started->pid, milliseconds(10))) {
      // Written just before it ended?
      if (auto r = final_result(result_winpath, true)) return found(*r);
      if (!ended->by_signal && ended->code == cmail::kExitAccepted)
        return {ClientRun::End::AcceptedUnrecorded, {},
                "vom Mail-Server angenommen (Code 0 des Mail-Clients), aber die Ergebnisdatei ließ sich nicht schreiben"};
      if (!ended->by_signal && ended->code == cmail::kExitNotPrepared)
        return {ClientRun::End::NotPrepared, {},
                "der Mail-Client konnte seine Ergebnisdatei nicht anlegen (Code 4) und hat nichts gesendet"};
      return {ClientRun::End::NoAnswer, {},
              ended->by_signal ? "Mail-Client durch Signal " + std::to_string(ended->code) +
                                     " beendet, ohne Ergebnisdatei"
                               : "Mail-Client endete mit Code " + std::to_string(ended->code) +
                                     " ohne Ergebnisdatei"};
    }
    if (auto r = ready(result_winpath)) return found(*r);
    if (Clock::now() - started_at >= bound) break;
  }
  process::end_child(started->pid);
  if (auto r = final_result(result_winpath, true)) return found(*r);
  return {ClientRun::End::NoAnswer, {},
          "Mail-Client lief nach " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
              " Sekunden noch und wurde beendet"};
}

}  // namespace orvex::dispatch
