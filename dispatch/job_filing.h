#pragma once
// The third step of a job in the sending pass: its files go where its outcome says. Nothing
// here writes to the panels; what became of the files is handed back for the report.
#include <string>
#include <vector>

#include "dispatch/job_in_hand.h"
#include "dispatch/round_context.h"
#include "platform/result/result.h"

namespace orvex::dispatch {

struct Filing {
  bool moved = false;       // the job file is in its folder
  std::string why;          // German: why it is not (it stays in the outbox)
  std::string renamed_to;   // its name there when its own was taken
  std::vector<std::string> notes;     // for the overview, each " (…)"
  std::vector<std::string> problems;  // for the closing report and the postmaster
  bool disk_full = false;   // one of the writes met a full disk
};

// A name that cannot be derived from: the file goes to the quarantine folder under its own name.
Filing file_refused(const RoundContext& ctx, const Job& job);
// Quarantine; the reason is kept beside it (reason_file).
Filing file_quarantined(const RoundContext& ctx, const Job& job, const std::string& reason);
// The sent folder, with the result file and a copy of the attachment.
Filing file_sent(const RoundContext& ctx, const Job& job);
// The failure folder, with the result file (which holds the reason).
Filing file_failed(const RoundContext& ctx, const Job& job);
// Past its maximum age a deferred job fails: its result file says so first (job.result and
// job.answer too). The German reason when the file could not be rewritten.
Result<> mark_given_up(Job& job, const std::string& reason);

// The file beside a quarantined job that keeps why it is there (UTF-8, one line): its name with
// ".grund" for ".ausg".
std::string reason_file(const std::string& N);

// Where the quarantine reason of a job stood as the pass wrote it; a German reason when it
// cannot be read (an older folder without it).
Result<std::string> read_reason(const std::string& folder, const std::string& N);

}  // namespace orvex::dispatch
