#include "dispatch/sending.h"

#include <sys/statvfs.h>

#include <exception>

#include "dispatch/folders.h"
#include "dispatch/job_decision.h"
#include "dispatch/job_filing.h"
#include "dispatch/job_report.h"
#include "dispatch/job_send.h"
#include "platform/pace/pace.h"
#include "platform/process/stop_request.h"
#include "platform/text/codepage.h"

// Mails_Senden works each listed job through four steps: decide what it needs, send it, file it,
// report it. The typed outcome of the first two drives the one switch that files and reports.

namespace orvex::dispatch {

namespace {

class Pass {
 public:
  Pass(const RoundContext& ctx, RoundReport& report) : ctx_(ctx), report_(report), out_(ctx, report) {}

  PassEnd run(std::vector<files::DirEntry> aDirAusgang);

 private:
  const RoundContext& ctx_;
  RoundReport& report_;
  JobReport out_;

  // What follows a job: its end pause, the next job at once, or the end of the pass.
  enum class Next { Pause, NoPause, EndPass };
  Next file_and_report(Outcome o, Job& job, PassEnd* end);

  void show_still(const std::vector<files::DirEntry>& aDirAusgang);
  void temporary(Job& job);
  std::string data_folder() const;
  bool disk_full_here() const;
};

void Pass::show_still(const std::vector<files::DirEntry>& aDirAusgang) {
  std::string still = "Noch zu versendende E-Mails:" + ctx_.CRLF;
  for (const auto& e : aDirAusgang) still += e.name + ctx_.CRLF;
  ctx_.panels.set(ctx_.panels.oMle20, still);
  pace(100);
}

std::string Pass::data_folder() const {
  try {
    return files::resolve(ctx_.cDatver).string();
  } catch (const std::exception&) {
    return ctx_.cDatver;
  }
}

bool Pass::disk_full_here() const {
  struct statvfs st {};
  try {
    if (::statvfs(files::resolve(ctx_.cDatver + kOutbox).c_str(), &st) != 0) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Less than a result file's room: the next write of ours fails.
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < 64 * 1024;
}

// Turned away for now: the job waits for its next try, or past its maximum age it fails.
void Pass::temporary(Job& job) {
  const std::int64_t now = ctx_.services.now();
  const WaitState next = after_refusal(job.wait, now, ctx_.retry);
  if (too_old(next, now, ctx_.retry)) {
    const int tries = (job.wait ? job.wait->tries : 0) + 1;
    const std::string reason = "Zustellung nach " + std::to_string(tries) + " Versuchen aufgegeben: " +
                               (job.answer.reason.empty() ? std::string("vorübergehend abgewiesen") : job.answer.reason);
    if (const Result<> marked = mark_given_up(job, reason); !marked) out_.aside(job, marked.reason());
    out_.aside(job, reason);
    out_.failed(job, file_failed(ctx_, job));
    return;
  }
  const std::string reply = job.answer.reply().empty() ? job.answer.reason : job.answer.reply();
  const files::Status written = write_wait(job.names.cMailWaitName, next);
  out_.deferred(job, next, reply, next.tries == 1, written ? std::string() : written.reason());
}

Pass::Next Pass::file_and_report(Outcome o, Job& job, PassEnd* end) {
  switch (o) {
    case Outcome::Refused:
      out_.refused(job, file_refused(ctx_, job));
      return Next::NoPause;
    case Outcome::Vanished:
      out_.note(job, " - übersprungen: Auftragsdatei fehlt oder ist leer");
      if (files::file_exists(job.names.cMailAusName)) {
        out_.problem(job, JobEnd::Skipped, "Auftragsdatei ist leer oder nicht lesbar");
      } else {
        report_.job(job.shown, JobEnd::Skipped, "Auftragsdatei nicht mehr da");
      }
      return Next::NoPause;
    case Outcome::Incomplete:
      // One that came during the round is simply the next round's.
      out_.incomplete(job, !job.late && (ctx_.settle == nullptr || ctx_.settle->tell(job.N)));
      return Next::NoPause;
    case Outcome::NoAddress: {
      const std::string reason =
          job.why.empty() ? "nicht in der WhiteList: " + text::cp1252_to_utf8(job.cMail_Adr) : job.why;
      out_.quarantined(job, file_quarantined(ctx_, job, reason), " - Adresse?", reason);
      return Next::NoPause;
    }
    case Outcome::Unsafe:
      out_.quarantined(job, file_quarantined(ctx_, job, job.why), " - abgelehnt", job.why);
      return Next::NoPause;
    case Outcome::AcceptedEarlier:
      out_.sent(job, file_sent(ctx_, job), true);
      return Next::Pause;
    case Outcome::Accepted:
      out_.sent(job, file_sent(ctx_, job), false);
      return Next::Pause;
    case Outcome::Failure:
      out_.failed(job, file_failed(ctx_, job));
      return Next::Pause;
    case Outcome::Waiting:
      out_.waiting(job);
      return Next::NoPause;
    case Outcome::Temporary:
      temporary(job);
      return Next::Pause;
    case Outcome::ConnectionDown: {
      const cmail::MailResult& a = job.answer;
      const std::string reply = a.reply().empty() ? a.reason : a.reply();
      std::string why;
      if (a.refusal == cmail::Refusal::TokenRefused || a.refusal == cmail::Refusal::TokenUnavailable) {
        // An OAuth2 login has no password to check: the token program is what to look at.
        why = (a.refusal == cmail::Refusal::TokenRefused ? "Der Mail-Server weist die Anmeldung mit dem OAuth2-Token ab ("
                                                         : "Für die Anmeldung am Mail-Server gab es kein OAuth2-Token (") +
              a.reason + "). Das Token-Programm (token_command in cmail.conf) und den Benutzer in " + kConnectionFile +
              " prüfen; alle Aufträge warten ungesendet, bis die Anmeldung gelingt.";
      } else if (a.stage == "login") {
        why = "Der Mail-Server weist die Anmeldung ab (" + reply + "). Benutzer und Passwort in " + kConnectionFile +
              " prüfen; alle Aufträge warten ungesendet, bis die Zugangsdaten stimmen.";
      } else {
        why = "Der Mail-Server ist nicht erreichbar oder weist die Verbindung ab (" +
              (a.reason.empty() ? reply : a.reason) +
              "); dieser und alle folgenden Aufträge warten ungesendet auf den nächsten Sendelauf.";
      }
      out_.connection_down(job);
      *end = {PassEnd::Kind::ConnectionDown, why};
      return Next::EndPass;
    }
    case Outcome::Unclear:
      // Job and result stay; the next round takes the result as stale and sends again.
      out_.problem(job, JobEnd::Stays, "Ergebnis des Mail-Clients weder angenommen noch Fehler");
      return Next::Pause;
    case Outcome::NotSent:
      out_.note(job, " - nicht gesendet: " + job.why);
      out_.problem(job, JobEnd::Stays, "nicht gesendet: " + job.why);
      return Next::NoPause;
    case Outcome::AcceptedUnrecorded: {
      // The server has it: filed as sent from the exit code, never sent again.
      out_.sent(job, file_sent(ctx_, job), false);
      const bool full = disk_full_here();
      out_.aside(job, job.why + (full ? " (" + std::string(files::kNoSpace) + " unter " + data_folder() + ")" : ""));
      if (full) out_.note_disk_full();
      return Next::Pause;
    }
    case Outcome::NotPrepared:
      out_.note(job, " - nicht gesendet: " + job.why);
      out_.problem(job, JobEnd::Stays,
                   "nicht gesendet: " + job.why + (disk_full_here() ? " (" + std::string(files::kNoSpace) + ")" : ""));
      // Every later job would meet the same.
      out_.note_disk_full();
      return Next::NoPause;
    case Outcome::NoAnswer:
      // This job and the ones after it stay; the round tells the operator and the postmaster.
      report_.add(job.shown, "keine Rückmeldung: " + job.why);
      report_.job(job.shown, JobEnd::NoAnswer, job.why);
      *end = {PassEnd::Kind::NoAnswer, job.why};
      return Next::EndPass;
    case Outcome::ClientNotStarted:
      out_.client_not_started(job);
      *end = {PassEnd::Kind::ClientNotStarted, job.why};
      return Next::EndPass;
    case Outcome::Send:
      break;  // decided, never the outcome of send()
  }
  return Next::NoPause;
}

PassEnd Pass::run(std::vector<files::DirEntry> aDirAusgang) {
  bool first = true;
  while (!aDirAusgang.empty()) {
    // Asked to end: the job in hand is finished, the next one waits for the next start.
    if (!first && process::stop_requested()) return {PassEnd::Kind::Stopped, {}};
    first = false;
    Job job;
    job.N = aDirAusgang.front().name;
    job.shown = shown_name(job.N);
    out_.begin_job();
    show_still(aDirAusgang);

    Next next = Next::NoPause;
    try {
      // The job's companions are looked for many times over; a long outbox is read once.
      const files::FolderGlance outbox(ctx_.cDatver + kOutbox);
      Outcome o = decide(ctx_, job);
      if (o == Outcome::Send) o = send(ctx_, job);
      PassEnd end;
      next = file_and_report(o, job, &end);
      if (next == Next::EndPass) return end;
    } catch (const std::exception& e) {
      // An unmapped drive or a damaged file: this job stays, the pass goes on.
      out_.note(job, std::string(" - nicht bearbeitet: ") + e.what());
      out_.problem(job, JobEnd::Stays, std::string("nicht bearbeitet: ") + e.what());
    }
    if (out_.disk_full()) {
      return {PassEnd::Kind::DiskFull, "Kein Platz auf dem Datenträger unter " + data_folder() +
                                           ": Sendelauf angehalten, die übrigen Aufträge bleiben im Ausgang."};
    }
    if (next == Next::Pause) {
      ctx_.panels.set(ctx_.panels.oMle20, "");
      ctx_.panels.set(ctx_.panels.oMle30, "");
      pace(250);
    }
    aDirAusgang.erase(aDirAusgang.begin());
  }
  return {PassEnd::Kind::Done, {}};
}

}  // namespace

PassEnd Mails_Senden(const RoundContext& ctx, std::vector<files::DirEntry> aDirAusgang, RoundReport& report) {
  Pass pass(ctx, report);
  return pass.run(std::move(aDirAusgang));
}

}  // namespace orvex::dispatch
