#pragma once
// One run of the mail client for a job: start it, wait for its result file, and never give up
// on a client that is still running, since it may yet hand the mail to the server.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace orvex::dispatch {

struct ClientRun {
  enum class End {
    Result,      // the result file appeared; text holds it
    NoAnswer,    // the client ended (or had to be ended) without a result file
    NotStarted,  // the client could not be started; reason says why
    // The client ended with "accepted" (exit code 0) but left no final result file: the server
    // has the mail, so it is filed as sent and never sent again.
    AcceptedUnrecorded,
    // The client sent nothing because it could not prepare its result file (exit code 4).
    NotPrepared,
  };
  End end = End::NoAnswer;
  std::string text;    // the result file
  std::string reason;  // German, for NoAnswer and NotStarted
};

// The client's own deadline ends a run long before this; the dispatcher ends a client only
// past this bound (SIGTERM, 5 s, SIGKILL, always reaped).
inline constexpr std::chrono::minutes kClientBound{10};

// A client outlives a program that is killed, and may still deliver the mail. Each client
// therefore holds the job's lock file (flock, inherited) for as long as it runs; a later run
// waits for that lock before it decides the job, and then finds the client's result.
// Waits while a client started for this job by an earlier run still works on it (up to bound).
// True when none does (any more); the lock file is then removed. False at the bound, or when
// the program was asked to end meanwhile.
bool wait_for_earlier_client(const std::string& lock_winpath, std::chrono::milliseconds bound = kClientBound);

// A result file is a few kilobytes; more is none of the client's.
inline constexpr std::uintmax_t kResultFileLimit = 4 * 1024 * 1024;

// The result file's text once it is final: not the client's "sending" placeholder, and complete
// JSON while the client may still be writing it in place. nullopt otherwise.
std::optional<std::string> final_result(const std::string& result_winpath, bool client_ended);

// Starts the client (start_client with the job's arguments) and waits for result_winpath. With the normal pace it looks after
// 5 and after 15 seconds as the operator knows it; a client still running then is waited for
// (polling its result) until it ends or the bound is reached. In the fast mode it polls every
// 10 ms from the start.
// With lock_winpath, the client holds that lock file while it runs (see above); it is removed
// when the client has ended.
// start is called once, from the calling thread.
ClientRun run_client(const std::function<process::Started()>& start, const std::string& result_winpath,
                     std::chrono::milliseconds bound = kClientBound, const std::string& lock_winpath = {});

}  // namespace orvex::dispatch
