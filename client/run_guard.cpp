/*
 * Guards one mail run against its deadline and termination signals. The constructor blocks the
 * signals, and a watcher thread waits for them with sigtimedwait until the deadline. Meanwhile the
 * sending thread moves the phase from open through committing (begin_commit) to settled (settle).
 * All shared state sits under mutex_. Depending on the phase, the watcher writes a temporary
 * result and exits, waits for the server's answer, or exits with the recorded code. The destructor
 * stops it by setting stopping_ and sending SIGUSR1.
 */
#include "client/run_guard.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "client/result_file.h"

namespace cmail {

namespace {

// SIGUSR1 only wakes the watcher when the run is over.
sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  // Blocked signals reach the process only through sigtimedwait, so none of these four runs its
  // default action.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, sig);
  return set;
}

timespec until(RunGuard::Clock::time_point when) {
  const auto left = when - RunGuard::Clock::now();
  // A deadline already past gives a zero timeout, so sigtimedwait only polls. For example, 1.5 s
  // left becomes {1, 500000000}.
  const auto ns = left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() : 0;
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "Signal";
  }
}

std::string seconds_text(RunGuard::Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

RunGuard::RunGuard(std::string results, MailResult base, Clock::duration limit)
    : results_(std::move(results)), base_(std::move(base)), limit_(limit), deadline_(Clock::now() + limit) {
  const sigset_t set = watched_signals();
  // The mask is set before the thread starts, so the watcher and any later threads inherit it. The
  // signals then stay pending for sigtimedwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this] { watch(); });
}

RunGuard::~RunGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // stopping_ is set under the lock first, so the woken watcher returns instead of waiting again.
  pthread_kill(watcher_.native_handle(), SIGUSR1);
  watcher_.join();
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void RunGuard::write(const MailResult& result) {
  // These are recorded even when no file is written, so code() still reflects the outcome.
  accepted_ = result.accepted();
  temporary_ = result.temporary();
  if (results_.empty()) return;
  // The result file is the only thing the dispatcher sees, so failing to write it is loud.
  const auto written = room_ > 0 ? write_prepared_result(results_, result, room_) : write_result_file(results_, result);
  if (!written) {
    written_ = false;
    std::cerr << "cmail: " << written.reason() << "\n";
  }
}

bool RunGuard::prepare() {
  std::lock_guard lock(mutex_);
  if (results_.empty()) return true;
  // The room is sized from base_, and the final result is later cut to fit this same file.
  const std::size_t room = result_room(base_);
  if (const auto written = orvex::files::write_file(results_, sending_json(room)); !written) {
    std::cerr << "cmail: nichts gesendet, die Ergebnisdatei lässt sich nicht anlegen: " << written.reason() << "\n";
    return false;
  }
  room_ = room;
  return true;
}

void RunGuard::end_with(const std::string& reason) {
  // Nothing was sent, or the outcome is open: either way a later try may go.
  MailResult ended = base_;
  ended.verdict = Verdict::Temporary;
  ended.stage = stage_;
  ended.reason = reason;
  std::cerr << "cmail: vorübergehend: " << reason << "\n";
  write(ended);
  // _exit skips destructors and stream flushing, so standard error is flushed here by hand. The
  // guard's destructor and the held mutex_ are never revisited.
  std::cerr.flush();
  ::_exit(code());
}

void RunGuard::watch() {
  const sigset_t set = watched_signals();
  for (;;) {
    timespec timeout;
    {
      std::lock_guard lock(mutex_);
      // In the committing phase the wait runs kGrace beyond the deadline.
      timeout = until(phase_ == Phase::committing ? deadline_ + kGrace : deadline_);
    }
    siginfo_t info{};
    const int sig = ::sigtimedwait(&set, &info, &timeout);
    // EINTR comes from a signal outside the set; the loop just computes the timeout again.
    if (sig < 0 && errno == EINTR) continue;

    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (sig == SIGUSR1) continue;
    const bool deadline_passed = sig < 0;
    // The phase may have changed while we waited.
    if (deadline_passed && Clock::now() < (phase_ == Phase::committing ? deadline_ + kGrace : deadline_)) continue;
    switch (phase_) {
      case Phase::open:
        end_with(deadline_passed
                     ? "Zeitlimit von " + seconds_text(limit_) + " s für den ganzen Versand erreicht; nichts gesendet"
                     : std::string("Versand abgebrochen: cmail wurde beendet (") + signal_name(sig) +
                           "); nichts gesendet");
      // end_with never returns, so no case falls through to the next one.
      case Phase::committing:
        if (!deadline_passed) {
          // The server has the whole message: its answer decides, within the deadline.
          end_requested_ = true;
          continue;
        }
        end_with("Ausgang ungewiss: die Nachricht ging ganz an den Server, seine Antwort blieb auch " +
                 seconds_text(kGrace) + " s nach dem Zeitlimit aus; ein späterer Versuch kann sie doppelt zustellen");
      case Phase::settled:
        // Only the goodbye is left: the result is written.
        std::cerr.flush();
        ::_exit(code());
    }
  }
}

void RunGuard::settle(const MailResult& result) {
  std::lock_guard lock(mutex_);
  // Only the first settle writes a result and changes the phase; later calls return at once.
  if (phase_ == Phase::settled) return;
  write(result);
  phase_ = Phase::settled;
  if (end_requested_) {
    std::cerr.flush();
    ::_exit(code());
  }
}

void RunGuard::set_stage(const char* stage) {
  std::lock_guard lock(mutex_);
  stage_ = stage;
}

bool RunGuard::begin_commit() {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::open || end_requested_) return false;
  phase_ = Phase::committing;
  return true;
}

int RunGuard::code() const {
  // Accepted is final, whatever became of the result file.
  if (accepted_) return kExitAccepted;
  // A temporary verdict whose file could not be written still yields the failure code.
  if (!written_) return kExitFailure;
  return temporary_ ? kExitTemporary : kExitFailure;
}

int RunGuard::exit_code() {
  std::lock_guard lock(mutex_);
  // Before settle no outcome is recorded, so the failure code is returned.
  return phase_ == Phase::settled ? code() : kExitFailure;
}

}  // namespace cmail
