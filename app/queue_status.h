#pragma once
// orvex-mail --status: the outbox, the failure and quarantine folders and the last round,
// read without any lock the dispatcher needs. Also the status file each round leaves behind.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace orvex::status {

// The end of one round, as the status file keeps it.
struct LastRound {
  std::string time;                   // "2026-12-12T14:02:05", local time
  std::map<std::string, int> counts;  // jobs by outcome word
  int problems = 0;
  int waiting = 0;          // jobs left in the outbox after the round
  std::string how;          // how the round ended when not normally ("angehalten", ...)
  bool error_mail = false;  // the round sent the postmaster an error mail
};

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
  std::string reason;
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
