#include "dispatch/job_send.h"

#include "dispatch/client_run.h"
#include "dispatch/invocation.h"
#include "platform/files/files.h"
#include "platform/pace/pace.h"
#include "platform/text/codepage.h"

namespace orvex::dispatch {

namespace {

// The panel lays out what it shows: a field of a megabyte would hold the program for minutes.
std::string excerpt(const std::string& cp1252) {
  constexpr std::size_t kShown = 2000;
  if (cp1252.size() <= kShown) return text::cp1252_to_utf8(cp1252);
  return text::cp1252_to_utf8(cp1252.substr(0, kShown)) + " … (" + std::to_string(cp1252.size()) + " Bytes)";
}

void describe(const RoundContext& ctx, const Job& job) {
  const std::string& CRLF = ctx.CRLF;
  const JobFields& f = job.fields;
  const std::string cSendung = job.names.cMailAusName + " : " + CRLF + CRLF + "Diese E-Mail geht an: " + CRLF +
                               excerpt(job.cMail_Adr) + CRLF + "Betreff: " + CRLF + excerpt(f.cMail_Betr) + CRLF +
                               "Text: " + CRLF + excerpt(f.cMail_Body) + CRLF + "Anhang: " + CRLF +
                               excerpt(f.cMail_Anhang);
  ctx.panels.set(ctx.panels.oMle30, "Diese E-Mail wird jetzt gesendet:" + CRLF + cSendung);
  pace(200);
}

// What a final result file means for the job.
Outcome verdict(const cmail::MailResult& answer) {
  if (!answer.accepted() && answer.connection_level()) return Outcome::ConnectionDown;
  switch (answer.verdict) {
    case cmail::Verdict::Accepted: return Outcome::Accepted;
    case cmail::Verdict::Temporary: return Outcome::Temporary;
    case cmail::Verdict::Failure: return Outcome::Failure;
    case cmail::Verdict::Unclear: return Outcome::Unclear;
  }
  return Outcome::Unclear;
}

}  // namespace

Outcome send(const RoundContext& ctx, Job& job) {
  const JobNames& n = job.names;
  // A result left by an earlier send must not pass for this one's.
  if (files::file_exists(n.cMailResName)) {
    if (auto deleted = files::delete_file(n.cMailResName); !deleted) {
      job.why = "alte Ergebnisdatei nicht gelöscht: " + deleted.reason();
      return Outcome::NotSent;
    }
  }
  const MailValues mail{job.cMail_Adr, job.fields.cMail_Betr, job.fields.cMail_Body, job.fields.cMail_Anhang,
                        n.cMailResName};
  const std::vector<std::string> argv = job_mail_argv(ctx.conn, mail);
  if (const Result<> fits = argv_fits(argv); !fits) {
    // The client could never take this job: file it as failed with our own result file
    // instead of stopping every later round at it.
    job.answer = cmail::MailResult{};
    job.answer.reason = fits.reason();
    job.result = cmail::result_json(job.answer);
    if (auto written = files::write_file(n.cMailResName, job.result); !written) {
      job.why = fits.reason() + "; " + written.reason();
      return Outcome::NotSent;
    }
    return Outcome::Failure;
  }
  describe(ctx, job);
  process::Environment env = job_mail_environment(ctx.conn);
  // The client's own lines in the journal say which job they are about.
  env.emplace_back("CMAIL_LOG_PREFIX", job.shown);
  const ClientRun run = run_client([&] { return ctx.services.start_client(argv, env, client_password(ctx.conn)); },
                                   n.cMailResName, kClientBound, n.cMailLockName);
  switch (run.end) {
    case ClientRun::End::NotStarted:
      job.why = run.reason;
      return Outcome::ClientNotStarted;
    case ClientRun::End::NoAnswer:
      job.why = run.reason;
      return Outcome::NoAnswer;
    case ClientRun::End::AcceptedUnrecorded:
      job.why = run.reason;
      return Outcome::AcceptedUnrecorded;
    case ClientRun::End::NotPrepared:
      job.why = run.reason;
      return Outcome::NotPrepared;
    case ClientRun::End::Result:
      break;
  }
  job.result = run.text;
  job.answer = cmail::read_result(job.result);
  return verdict(job.answer);
}

}  // namespace orvex::dispatch
