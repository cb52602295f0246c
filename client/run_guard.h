#pragma once
// What may end a run besides the dialogue: the deadline for the whole run and SIGTERM,
// SIGINT or SIGHUP (SIGTERM also comes when the dispatcher dies). The guard writes the result
// file exactly once, and an accepted mail is never reported as anything else: once the
// message's final "." is out, a signal waits for the server's answer.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "client/contract.h"

namespace cmail {

class RunGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // Blocks the signals in the calling thread (start it before any other thread exists) and
  // watches them and the deadline from a thread of its own. `base` is the failure result
  // written when the run is ended from outside (server, recipients); results may be empty.
  RunGuard(std::string results, MailResult base, Clock::duration limit);
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  Clock::time_point deadline() const { return deadline_; }

  // Writes the "sending" result (result_file.h) and syncs it. False, with the reason on
  // standard error, when that cannot be done: then nothing may be sent. True without a result file.
  bool prepare();

  // Records the outcome; only the first call counts. Ends the process at once when a signal
  // came while the server had the message.
  void settle(const MailResult& result);
  // Where the dialogue is: a run ended from outside reports it, so that a server that never
  // greets counts as unreachable rather than as this mail's problem.
  void set_stage(const char* stage);
  // Right before the final "." of DATA: true lets it go out. False when the run is being ended.
  bool begin_commit();
  // 0 when the mail was accepted (also when its result file could not be written: the
  // dispatcher then files it from this code and never sends it again), 3 when it was written
  // as temporary, else 1.
  int exit_code();

  // Extra time after the deadline for a server that has the whole message, before the
  // outcome is recorded as uncertain.
  static constexpr std::chrono::seconds kGrace{10};

 private:
  enum class Phase { open, committing, settled };
  void watch();
  // With mutex_ held; never returns.
  [[noreturn]] void end_with(const std::string& reason);
  void write(const MailResult& result);
  int code() const;  // with mutex_ held

  const std::string results_;
  const MailResult base_;
  const Clock::duration limit_;
  const Clock::time_point deadline_;
  std::mutex mutex_;
  Phase phase_ = Phase::open;
  bool written_ = true;
  std::size_t room_ = 0;  // of the prepared result file; 0: not prepared
  bool accepted_ = false;
  bool temporary_ = false;
  std::string stage_;
  bool end_requested_ = false;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace cmail
