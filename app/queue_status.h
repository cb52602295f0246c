#pragma once
// orvex-mail --status: the outbox, the failure and quarantine folders and the last round,
// read without any lock the dispatcher needs. Also the status file each round leaves behind.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/round_outcome.h"
#include "platform/files/files.h"

namespace orvex::status {

// The end of one round, as the status file keeps it (rendered from the round's outcome).
struct LastRound {
  std::string time;                   // "2026-12-12T14:02:05", local time
  std::map<std::string, int> counts;  // jobs by outcome word
  int problems = 0;
  int waiting = 0;          // jobs left in the outbox after the round
  std::string how;          // how the round ended when not normally ("angehalten", ...)
  std::optional<dispatch::RoundEnd> end;  // nullopt in a file of an older version
  dispatch::ErrorMailFate error_mail = dispatch::ErrorMailFate::NotDue;
  std::string error_mail_reason;     // why it was not taken, or why none could go
  bool error_mail_earlier = false;   // it carried a mail kept from an earlier round
};

// Keys of the status file: stable words for monitoring.
std::string end_key(dispatch::RoundEnd end);
std::string error_mail_key(dispatch::ErrorMailFate fate);

LastRound last_round(const dispatch::RoundOutcome& outcome, const std::string& time, int waiting);

// Local time now as the status file keeps it: "2026-12-12T14:02:05".
std::string now_text();

// "Sendelauf 14:02: 12 gesendet, 1 Fehler, 3 warten" (and how it ended, when not normally).
std::string round_line(const LastRound& round);

// The status file below the data root (Windows form, ends with "\").
std::string status_file(const std::string& cDatver);
[[nodiscard]] files::Status write_last_round(const std::string& cDatver, const LastRound& round);
// nullopt when there is none yet or it cannot be read.
std::optional<LastRound> read_last_round(const std::string& cDatver);

struct JobState {
  std::string name;
  std::string state;   // "wartet"
  std::string detail;  // a deferred job's tries and next try, else empty
};
// The one place that tells a waiting job's state.
JobState job_state(const std::string& cDatver, const std::string& name);

struct FolderJob {
  std::string name;
  std::string reason;  // the client's for the failure folder; the pass's for the quarantine
};

struct QueueStatus {
  std::string data_root;
  std::vector<JobState> outbox;
  std::vector<FolderJob> failure, quarantine;
  std::optional<LastRound> last_round;
  bool error_mail_kept = false;  // an error mail the server did not take waits for the next round
};

QueueStatus read_queue(const std::string& cDatver);
std::string status_text(const QueueStatus& q);  // German, for a terminal
std::string status_json(const QueueStatus& q);  // for monitoring

// The data root as the parameter table "mwstdat" in the working folder names it (opened
// read-only); fallback when the table has no such field; a German reason when it cannot be read.
Result<std::string> data_root(const std::string& fallback);

// --status [--json]: prints to out, returns the exit code (0, or 5 when the data root is unknown).
int run(bool json, std::ostream& out, std::ostream& err);

}  // namespace orvex::status
