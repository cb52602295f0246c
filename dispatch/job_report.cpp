/*
 * Turns each filing into what the operator and the records see: it updates the overview, failure
 * and quarantine panels, writes a record to the mail log table, adds lines to the round report and
 * raises a disk-full flag that stays set. begin_job copies the three panels into cString1_ to
 * cString3_; the methods that touch those panels edit the copies and write a whole copy back, so
 * begin_job must run at the start of each job, or a panel change made since the last copy is
 * overwritten. Each filing method first checks f.moved: a job still in the outbox gets a note and
 * a Stays problem, and no log record.
 */
#include "dispatch/job_report.h"

#include "dispatch/mail_log.h"
#include "platform/pace/pace.h"
#include "platform/text/codepage.h"

namespace orvex::dispatch {

namespace {

// Only spaces, CR and LF count as blank; a tab makes the text non-blank.
bool blank(const std::string& s) { return s.find_first_not_of(" \r\n") == std::string::npos; }

// The overview marks a job behind the first occurrence of its name; a name it does not show
// (a job listed before the overview split it) gets a line of its own.
void mark(std::string& overview, const std::string& N, const std::string& crlf, const std::string& suffix) {
  // Each mark goes right behind the name, before earlier marks: after " - erledigt!" a later " -
  // Protokoll wartet: x" gives "B.ausg - Protokoll wartet: x - erledigt!". Only the first
  // occurrence of the name is marked.
  if (auto p = overview.find(N); p != std::string::npos) {
    overview.insert(p + N.size(), suffix);
  } else {
    overview += crlf + N + suffix;
  }
}

std::string joined(const std::vector<std::string>& notes) {
  std::string all;
  for (const std::string& n : notes) all += n;
  return all;
}

}  // namespace

void JobReport::begin_job() {
  cString1_ = ctx_.panels.get(ctx_.panels.oMle1);
  cString2_ = ctx_.panels.get(ctx_.panels.oMle2);
  cString3_ = ctx_.panels.get(ctx_.panels.oMle3);
}

void JobReport::note(const Job& job, const std::string& suffix) {
  mark(cString1_, job.shown, ctx_.CRLF, suffix);
  ctx_.panels.set(ctx_.panels.oMle1, cString1_);
}

void JobReport::problem(const Job& job, JobEnd end, const std::string& reason) {
  report_.add(job.shown, reason);
  report_.job(job.shown, end, reason);
}

void JobReport::problems_of(const Job& job, const Filing& f) {
  for (const std::string& p : f.problems) report_.add(job.shown, p);
  if (f.disk_full) disk_full_ = true;
}

void JobReport::log(const Job& job, const char* art, const std::string& adresse) {
  // A refused job has no derived names: its record carries no order and uses the shown name as the
  // form.
  const std::string auftrag = job.names.N.empty() ? std::string() : job.names.cAuftrag;
  const std::string formular = job.names.N.empty() ? job.shown : job.names.cMailFormular;
  const LogRecord record{auftrag, art, formular, adresse};
  const LogWrite written = log_outcome(*ctx_.areas, ctx_.cDatver, &record);
  // Records caught up from the waiting file add up over the round, while the waiting count is
  // replaced by the latest write's.
  report_.outcome.log_caught_up += written.caught_up;
  report_.outcome.log_waiting = written.waiting;
  if (written.cause == Cause::NoSpace) disk_full_ = true;
  // A record not written at all and one parked in the waiting file are both reported, each with
  // the log's reason.
  if (!written.recorded) {
    note(job, " - nicht protokolliert: " + written.why);
    report_.add(job.shown, "nicht protokolliert (" + std::string(art) + "): " + written.why);
  } else if (written.waiting > 0) {
    note(job, " - Protokoll wartet: " + written.why);
    report_.add(job.shown, "Protokollsatz (" + std::string(art) + ") wartet in " + pending_log_winpath(ctx_.cDatver) +
                               ": " + written.why);
  }
}

// The quarantine panel and the overview show the job with its line; its button signals.
void JobReport::in_quarantine(const Job& job, const std::string& line) {
  const std::string& CRLF = ctx_.CRLF;
  ctx_.panels.colour(ctx_.panels.oXbpBW2, 7);
  // A panel that is blank or whose text contains "leer" is replaced by a heading and this first
  // line; otherwise the line is appended.
  if (cString3_.find("leer") != std::string::npos || blank(cString3_)) {
    cString3_ = "Fehler im Quarantine-Ordner:" + CRLF + job.shown + line;
  } else {
    cString3_ += CRLF + job.shown + line;
  }
  mark(cString1_, job.shown, CRLF, line);
  ctx_.panels.set(ctx_.panels.oMle1, cString1_);
  ctx_.panels.set(ctx_.panels.oMle3, cString3_);
  pace(300);
}

void JobReport::quarantined(const Job& job, const Filing& f, const std::string& tag, const std::string& reason) {
  if (!f.moved) {
    note(job, " - " + f.why);
    problem(job, JobEnd::Stays, f.why);
    return;
  }
  problems_of(job, f);
  // The tag is followed by job.why in parentheses when there is one, then each note of the filing,
  // such as a "-2" name.
  in_quarantine(job, tag + (job.why.empty() ? std::string() : " (" + job.why + ")") + joined(f.notes));
  // The address column holds job.why when set, so a job quarantined for a reason logs that reason
  // instead of its recipient.
  log(job, "Q", job.why.empty() ? text::cp1252_to_utf8(job.cMail_Adr) : job.why);
  report_.job(job.shown, JobEnd::Quarantined, reason);
}

void JobReport::refused(const Job& job, const Filing& f) {
  if (!f.moved) {
    note(job, " - nicht bearbeitet: " + job.why + "; " + f.why);
    problem(job, JobEnd::Stays, job.why + "; " + f.why);
    return;
  }
  problems_of(job, f);
  in_quarantine(job, " - Name? (" + job.why + ")" + joined(f.notes));
  log(job, "Q", job.why);
  problem(job, JobEnd::Refused, job.why);
}

void JobReport::sent(const Job& job, const Filing& f, bool earlier) {
  if (!f.moved) {
    // Job and result stay: the next round files it without sending it again.
    note(job, " - gesendet, aber nicht abgelegt: " + f.why);
    problem(job, JobEnd::Stays,
            "gesendet, aber nicht abgelegt (wird im nächsten Lauf abgelegt, nicht erneut gesendet): " + f.why);
    if (f.disk_full) disk_full_ = true;
    return;
  }
  problems_of(job, f);
  std::string extra = joined(f.notes);
  // A job accepted by an earlier run says so before the filing notes, and its journal line ends as
  // FiledLate instead of Sent.
  if (earlier) extra = " (schon früher angenommen, jetzt abgelegt)" + extra;
  note(job, " - erledigt!" + extra);
  log(job, "M", text::cp1252_to_utf8(job.cMail_Adr));
  report_.job(job.shown, earlier ? JobEnd::FiledLate : JobEnd::Sent, text::cp1252_to_utf8(job.cMail_Adr));
}

void JobReport::failed(const Job& job, const Filing& f) {
  if (!f.moved) {
    note(job, " - Fehler, aber nicht in den Failure-Ordner verschoben: " + f.why);
    problem(job, JobEnd::Stays, "Fehler, aber nicht in den Failure-Ordner verschoben: " + f.why);
    if (f.disk_full) disk_full_ = true;
    return;
  }
  problems_of(job, f);
  const std::string& CRLF = ctx_.CRLF;
  ctx_.panels.colour(ctx_.panels.oXbpBW1, 7);
  if (cString2_.find("leer") != std::string::npos || blank(cString2_)) {
    cString2_ = "Fehler im Failure-Ordner:" + CRLF + job.shown + " - FEHLER";
  } else {
    cString2_ += CRLF + job.shown + " - FEHLER";
  }
  mark(cString1_, job.shown, CRLF, " - Fehler!" + joined(f.notes));
  ctx_.panels.set(ctx_.panels.oMle1, cString1_);
  ctx_.panels.set(ctx_.panels.oMle2, cString2_);
  log(job, "F", text::cp1252_to_utf8(job.cMail_Adr));
  const std::string& reason = job.answer.reason;
  // The journal line carries the recipient and, when the result file gave one, the failure reason
  // after a colon.
  report_.job(job.shown, JobEnd::Failed, text::cp1252_to_utf8(job.cMail_Adr) + (reason.empty() ? "" : ": " + reason));
}

void JobReport::deferred(const Job& job, const WaitState& next, const std::string& reply, bool first_refusal,
                         const std::string& wait_not_written) {
  if (!wait_not_written.empty()) {
    // Without its state the job is simply tried again next round, never lost.
    report_.add(job.shown, "vorübergehend abgewiesen (" + reply + "); Wartedatei nicht geschrieben: " + wait_not_written);
  } else if (first_refusal) {
    report_.add(job.shown, "vorübergehend abgewiesen, neuer Versuch um " + clock_text(next.next) + ": " + reply);
  }
  const std::string when = "Versuch " + std::to_string(next.tries) + ", nächster um " + clock_text(next.next);
  note(job, " - später (" + when + ")");
  report_.job(job.shown, JobEnd::Deferred, when + ": " + reply);
}

void JobReport::waiting(const Job& job) {
  // job.wait must be set: decide returns Waiting only after read_wait gave a state.
  note(job, " - später (Versuch " + std::to_string(job.wait->tries) + ", nächster um " + clock_text(job.wait->next) +
                ")");
  report_.quietly(job.shown, JobEnd::Waiting);
}

void JobReport::incomplete(const Job& job, bool news) {
  note(job, " - " + job.why);
  // Only news reaches the closing report; otherwise the job is counted as waiting without a
  // reason.
  if (news) {
    problem(job, JobEnd::Waiting, job.why + " (so schon im letzten Sendelauf)");
  } else {
    report_.quietly(job.shown, JobEnd::Waiting);
  }
}

void JobReport::connection_down(const Job& job) {
  note(job, " - wartet: Verbindung zum Mail-Server gescheitert");
  // Why stands once, in the round's line: it is the round's fact, not this job's.
  report_.job(job.shown, JobEnd::Waiting, "Verbindung zum Mail-Server gescheitert");
}

void JobReport::client_not_started(const Job& job) {
  const std::string line = "CMail ließ sich nicht starten: " + job.why;
  // The line is appended to the oMle30 panel behind a blank line, read fresh from the panel, not
  // from the copies begin_job took.
  ctx_.panels.set(ctx_.panels.oMle30, ctx_.panels.get(ctx_.panels.oMle30) + ctx_.CRLF + ctx_.CRLF + line);
  report_.add(job.shown, line);
  report_.job(job.shown, JobEnd::NoAnswer, line);
}

}  // namespace orvex::dispatch
