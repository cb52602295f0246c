#pragma once
// One sending pass over the outbox listing.
#include <string>
#include <vector>

#include "core/app.h"
#include "dispatch/config_files.h"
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
// aLines: host, user, password, port, sender, back address. aDirAusgang is consumed from the
// front. After NoAnswer, ClientNotStarted or ConnectionDown that job and the ones after it stay
// in the outbox. A job the server turns away for now waits beside its ".wait" file and is tried
// again when retry says so, or given up past its maximum age. Every problem met and every job's
// outcome go to *report when given.
PassEnd Mails_Senden(App& app, std::vector<std::string> aLines, std::vector<files::DirEntry> aDirAusgang,
                     RoundReport* report = nullptr, const RetrySettings& retry = {});

}  // namespace orvex::dispatch
