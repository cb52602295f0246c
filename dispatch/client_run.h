#pragma once
// One run of the mail client for a job: start it, wait for its result file, and never give up
// on a client that is still running, since it may yet hand the mail to the server.
#include <chrono>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace orvex::dispatch {

struct ClientRun {
  enum class End {
    Result,      // the result file appeared; text holds it
    NoAnswer,    // the client ended (or had to be ended) without a result file
    NotStarted,  // the client could not be started; reason says why
  };
  End end = End::NoAnswer;
  std::string text;    // the result file
  std::string reason;  // German, for NoAnswer and NotStarted
};

// The client's own deadline ends a run long before this; the dispatcher ends a client only
// past this bound (SIGTERM, 5 s, SIGKILL, always reaped).
inline constexpr std::chrono::minutes kClientBound{10};

// Starts the client with argv and waits for result_winpath. With the normal pace it looks after
// 5 and after 15 seconds as the operator knows it; a client still running then is waited for
// (polling its result) until it ends or the bound is reached. In the fast mode it polls every
// 10 ms from the start.
ClientRun run_client(const std::string& cDatver, const std::vector<std::string>& argv,
                     const process::Environment& env, const std::string& result_winpath,
                     std::chrono::milliseconds bound = kClientBound);

}  // namespace orvex::dispatch
