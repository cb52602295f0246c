#pragma once
// The last step of a job in the sending pass: the operator, the journal, the mail log table and
// the closing report learn what became of it. The panels are taken as they stand when the job
// begins; each line is added to them.
#include <string>

#include "dispatch/job_filing.h"
#include "dispatch/job_in_hand.h"
#include "dispatch/round_context.h"
#include "dispatch/round_report.h"

namespace orvex::dispatch {

class JobReport {
 public:
  JobReport(const RoundContext& ctx, RoundReport& report) : ctx_(ctx), report_(report) {}

  // The panels as they stand at the start of a job.
  void begin_job();
  // A write of ours met a full disk: the pass ends after the job in hand.
  bool disk_full() const { return disk_full_; }
  void note_disk_full() { disk_full_ = true; }

  // The overview marks the job behind its name.
  void note(const Job& job, const std::string& suffix);
  // A job that did not end where it should: the overview says so, the round report keeps the
  // reason for the closing report and the postmaster, the journal gets the line.
  void problem(const Job& job, JobEnd end, const std::string& reason);
  // A problem of the job beside its outcome (a result file left behind, ...).
  void aside(const Job& job, const std::string& reason) { report_.add(job.shown, reason); }
  // One record in the mail log table ("M", "F", "Q"), or in the file of waiting records.
  void log(const Job& job, const char* art, const std::string& adresse);

  // Each filing's report: what the panels, the journal and the log table show.
  void refused(const Job& job, const Filing& f);
  void quarantined(const Job& job, const Filing& f, const std::string& tag, const std::string& reason);
  void sent(const Job& job, const Filing& f, bool earlier);
  void failed(const Job& job, const Filing& f);
  void deferred(const Job& job, const WaitState& next, const std::string& reply, bool first_refusal,
                const std::string& wait_not_written);
  void waiting(const Job& job);
  // Still being written: noted in the overview; reported only when news (once per job, when a
  // second round finds it so).
  void incomplete(const Job& job, bool news);
  void connection_down(const Job& job);
  void client_not_started(const Job& job);

 private:
  const RoundContext& ctx_;
  RoundReport& report_;
  std::string cString1_, cString2_, cString3_;
  bool disk_full_ = false;

  void problems_of(const Job& job, const Filing& f);
  void in_quarantine(const Job& job, const std::string& line);
};

}  // namespace orvex::dispatch
