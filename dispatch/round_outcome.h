#pragma once
// What happened in one dispatch round, decided once where it happens and kept as typed values:
// each job's outcome, the problems met, how the round ended and what became of the
// postmaster's error mail. The panels' closing report, the journal, the status file, --once's
// exit code and the error mails are all rendered from it.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::dispatch {

// How one job ended in this round.
enum class JobEnd {
  Sent,         // accepted by the server and filed in the sent folder
  FiledLate,    // accepted in an earlier run, filed now
  Failed,       // refused for good: failure folder
  Quarantined,  // recipient not on the whitelist, or not safe to send as it stands
  Refused,      // a name that cannot be worked with: quarantine folder under its own name
  Skipped,      // listed, but gone or empty by now
  Stays,        // could not be sent or filed as it should: stays in the outbox
  NoAnswer,     // the client gave no answer or could not be started
  Deferred,     // turned away for now: waits for its next try
  Waiting,      // not tried in this round: its next try is not due, or the server is down
};

// The word the journal, the round line and the status show ("gesendet", "Fehler", ...).
std::string_view outcome_word(JobEnd end);
// The words in their order, for reading a status file back.
const std::vector<JobEnd>& all_job_ends();

struct JobOutcome {
  std::string job;     // the job's file name, control characters shown as "?"
  JobEnd end = JobEnd::Stays;
  std::string detail;  // the recipient, or the reason (German)
  bool quiet = false;  // counted, without a journal line of its own
};

// A problem of the round for the closing report and the postmaster: a job's or the round's.
struct RoundProblem {
  std::string job;     // file name of the job concerned; empty for the round as a whole
  std::string reason;  // German
};

// How a round ended.
enum class RoundEnd {
  WorkedThrough,     // every listed job was handled
  OutboxEmpty,       // nothing to send
  Stopped,           // the program was asked to end; the rest waits
  NoConnectionData,  // no round: the connection data cannot be read
  WhitelistUnread,   // no round: the whitelist cannot be read (every job would go to quarantine)
  ConnectionDown,    // the server could not be reached or refused the login; the rest waits
  NoAnswer,          // a client left no result; the rest waits
  ClientNotStarted,  // the client could not be started; the rest waits
  DiskFull,          // no room under the data root; the rest waits
  Crashed,           // an error nothing else handles broke the round off
  AlreadyRunning,    // a round was already running: nothing was touched
};

// What became of the postmaster's error mail in this round.
enum class ErrorMailFate {
  NotDue,      // nothing to report (and nothing kept from earlier)
  NoNews,      // --alerts new: the same as the last mail the postmaster got
  Accepted,    // sent, and the server took it
  Kept,        // sent, not taken: kept to go again in the next round
  Impossible,  // no connection data: no mail can go
};

struct ErrorMail {
  ErrorMailFate fate = ErrorMailFate::NotDue;
  std::string reason;  // German: why it was not taken (Kept, Impossible)
  bool earlier = false;  // a mail kept from an earlier round went (alone or inside this round's)
};

struct RoundOutcome {
  std::vector<JobOutcome> jobs;
  std::vector<RoundProblem> problems;
  RoundEnd end = RoundEnd::WorkedThrough;
  std::string end_reason;  // German, for the ends that stop a round
  ErrorMail error_mail;
  std::size_t log_caught_up = 0;  // waiting log records that went into the table
  std::size_t log_waiting = 0;    // log records still waiting at the end

  std::map<JobEnd, int> counts() const;
  // The round got through its work: --once ends with 0.
  bool worked_through() const { return end == RoundEnd::WorkedThrough || end == RoundEnd::OutboxEmpty; }
  // The round could not do its work (no round, or broken off).
  bool broken() const;
};

// How important a line of the journal is.
enum class Severity { Info, Warning, Error };

// A job's outcome is good news only when the mail went out.
Severity severity(JobEnd end);
Severity severity(const RoundOutcome& round);

// "gesendet", "abgebrochen: ..." and so on: how the round ended, in a few words; empty for a
// round that worked through its listing.
std::string end_text(const RoundOutcome& round);

// The round in one line: "Sendelauf: 3 Aufträge, 2 gesendet, 1 Fehler, 0 Probleme - ...".
std::string round_summary(const RoundOutcome& round);

// A line as it may be written to the journal: one line, bounded, control characters shown as
// "\xHH" so that no text from a job can start a line of its own.
std::string journal_line(const std::string& line);

}  // namespace orvex::dispatch
