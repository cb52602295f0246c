#pragma once
// One sending pass over the outbox listing: each job is decided, sent, filed and reported.
#include <string>
#include <vector>

#include "dispatch/round_context.h"
#include "dispatch/round_report.h"
#include "platform/files/files.h"

namespace orvex::dispatch {

// How a pass ended.
struct PassEnd {
  enum class Kind {
    Done,              // every listed entry was handled
    NoAnswer,          // the client left no result file for a job
    ClientNotStarted,  // the client could not be started
    Stopped,           // the program was asked to end; the pass stopped between two jobs
    DiskFull,          // no room left under the data root; reason names the folder
    // The server could not be reached, refused the greeting, TLS or the login: it would be the
    // same for every job, so that one and all after it wait untried (nothing is failed).
    ConnectionDown,
  };
  Kind kind = Kind::Done;
  std::string reason;  // German, for NoAnswer, ClientNotStarted, DiskFull and ConnectionDown
  bool done() const { return kind == Kind::Done; }
};

// Sends, files and logs the listed jobs one after the other, showing each step in the panels.
// aDirAusgang is the outbox as listed once for this pass (after the split step). After NoAnswer,
// ClientNotStarted or ConnectionDown that job and the ones after it stay in the outbox. A job
// the server turns away for now waits beside its ".wait" file and is tried again when the retry
// settings say so, or given up past its maximum age. Every problem met and every job's outcome
// go to report.
PassEnd Mails_Senden(const RoundContext& ctx, std::vector<files::DirEntry> aDirAusgang, RoundReport& report);

}  // namespace orvex::dispatch
