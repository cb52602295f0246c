#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "client/cmail.h"
#include "client/session_keeper.h"
#include "platform/process/outermost.h"

namespace {

// Alive and not a zombie: a dead parent may not have been reaped yet.
bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto paren = line.rfind(')');
  return paren + 2 < line.size() && line[paren + 2] != 'Z' && line[paren + 2] != 'X';
}

// A job mail's client that outlives its dispatcher could deliver while a restarted dispatcher
// sends the same job again. The dispatcher names itself in CMAIL_PARENT_PID for those: then
// cmail ends with its parent (SIGTERM, handled like any other) and does not start at all when
// that dispatcher is already gone. A wrapper script between the two is fine as long as the
// dispatcher lives. Without it (an error mail, which nobody resends; a terminal) cmail runs on.
bool dispatcher_gone() {
  const char* named = std::getenv("CMAIL_PARENT_PID");
  if (named == nullptr || *named == '\0') return false;
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return true;  // died between the two calls
  char* end = nullptr;
  const long pid = std::strtol(named, &end, 10);
  if (*end != '\0' || pid <= 0) return false;
  return pid != parent && !alive(static_cast<pid_t>(pid));
}

// The dispatcher names the job (or its error mail) in CMAIL_LOG_PREFIX: in its journal each of
// our lines then says which mail it is about, with a level word (and systemd's prefix when that
// reads it). The outcome itself the dispatcher reports from the result file.
class PrefixedLines : public std::streambuf {
 public:
  PrefixedLines(std::streambuf* out, std::string prefix) : out_(out), prefix_(std::move(prefix)) {}
  ~PrefixedLines() override {
    if (!line_.empty()) emit();
  }

 protected:
  // Whole lines only, each in one write: the dispatcher's journal lines go to the same stream.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    // The run guard's watcher may write while the main thread does.
    const std::lock_guard lock(mutex_);
    line_.push_back(static_cast<char>(c));
    if (c == '\n') emit();
    return c;
  }
  int sync() override { return 0; }

 private:
  void emit() {
    const std::string whole = prefix_ + line_;
    out_->sputn(whole.data(), static_cast<std::streamsize>(whole.size()));
    out_->pubsync();
    line_.clear();
  }
  std::streambuf* out_;
  std::string prefix_;
  std::string line_;
  std::mutex mutex_;
};

}  // namespace

namespace {

int run_program(int argc, char** argv) {
  // The password lies in our memory (and in the keeper's): no core file, no debugger of the
  // same user, no /proc/PID/mem of ours for another process of that user.
  ::prctl(PR_SET_DUMPABLE, 0);
  if (argc == 2 && std::string(argv[1]) == cmail::kKeeperArgument)
    return cmail::run_keeper(cmail::kKeeperListenFd, cmail::kKeeperConfigFd);
  // Held until the run's guard watches them: a SIGTERM this early still ends in a result file.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::streambuf* const original = std::cerr.rdbuf();
  std::optional<PrefixedLines> prefixed;
  if (const char* job = std::getenv("CMAIL_LOG_PREFIX"); job != nullptr && *job != '\0') {
    const char* stream = std::getenv("JOURNAL_STREAM");
    const bool systemd = stream != nullptr && *stream != '\0';
    prefixed.emplace(std::cerr.rdbuf(), std::string(systemd ? "<4>" : "") + "WARNUNG " + job + ": ");
    std::cerr.rdbuf(&*prefixed);
  }
  if (dispatcher_gone()) {
    std::cerr << "cmail: das Programm, das cmail startete, ist beendet; nichts gesendet\n";
    if (prefixed) std::cerr.rdbuf(original);
    return cmail::kExitFailure;
  }
  // A server that hangs up mid-write must give a failure result, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The keeper is this very program, also when its file was replaced meanwhile.
  const int code = cmail::run(args, cmail::default_config_file(),
                              [](const char* name) { return static_cast<const char*>(std::getenv(name)); },
                              "/proc/self/exe");
  if (prefixed) std::cerr.rdbuf(original);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  return orvex::process::run_main("cmail", 1, argc, argv, run_program);
}
