#pragma once
// One dispatch round: send the outbox, report, and tell the postmaster when something is wrong.
#include <functional>

#include "core/app.h"
#include "dispatch/round_context.h"
#include "dispatch/round_outcome.h"
#include "dispatch/round_report.h"

namespace orvex::dispatch {

struct RoundOptions {
  // One line per job outcome and one for the round; a round that found the outbox empty and
  // met no problem only with journal_empty_rounds.
  JournalSink journal;
  bool journal_empty_rounds = false;
  // --alerts new: error mail A only when the round added a problem or a folder's list changed
  // since the last one the server accepted, and once a day while problems remain.
  bool alerts_new = false;
  // Told on the main thread after each job's outcome (the service's watchdog).
  std::function<void()> alive;
  // The clock and the client starter; the real ones when not given.
  const RoundServices* services = nullptr;
};

// The round (Senden). end is AlreadyRunning only when a round was already running (nothing is
// touched then). Mail log records that wait (mail_log.h) go into the table first.
RoundOutcome Senden(App& app, const RoundOptions& options = {});

}  // namespace orvex::dispatch
