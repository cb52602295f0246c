#include "dispatch/error_mail.h"

#include <algorithm>
#include <chrono>

#include "client/contract.h"
#include "dispatch/client_run.h"
#include "dispatch/folders.h"
#include "dispatch/invocation.h"
#include "dispatch/kept_reports.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/text/codepage.h"

namespace orvex::dispatch {

std::string fit_error_body(const std::string& body, std::size_t limit) {
  if (body.size() <= limit) return body;
  const auto note_for = [](std::size_t left_out) {
    return "\r\n\r\n[... Text gekürzt: " + std::to_string(left_out) + " Zeichen hier ausgelassen ...]\r\n\r\n";
  };
  // The note in 1252 is never longer than with the largest count it can carry.
  const std::size_t note_size = text::utf8_to_cp1252(note_for(body.size())).size();
  const std::size_t keep = limit > note_size ? limit - note_size : 0;
  // Head and tail: the start says what this is, the end holds the closing report.
  const std::size_t head = keep / 2;
  const std::size_t tail = keep - head;
  return body.substr(0, head) + text::utf8_to_cp1252(note_for(body.size() - keep)) +
         body.substr(body.size() - tail);
}

std::string problems_text(const std::string& CRLF, const RoundOutcome& round) {
  if (round.problems.empty()) return {};
  std::string text = CRLF + CRLF + "ABER:" + CRLF + "Probleme in diesem Sendelauf:";
  for (const RoundProblem& p : round.problems)
    text += CRLF + (p.job.empty() ? std::string() : p.job + " - ") + p.reason;
  return text;
}

namespace {

// How long an error mail's client may take: its own deadline ends it long before.
constexpr std::chrono::minutes kErrorMailBound{5};

// Panel and journal both: the postmaster did not hear, so the operator must.
void tell(const RoundContext& ctx, RoundReport& report, const std::string& line) {
  ctx.panels.set(ctx.panels.oMle1, ctx.panels.get(ctx.panels.oMle1) + ctx.CRLF + ctx.CRLF + line);
  report.say(Severity::Warning, line);
}

// Starts the client and waits for it; the result file's verdict, or why there is none.
Result<> error_mail_accepted(const RoundContext& ctx, const MailValues& mail) {
  if (files::file_exists(kErrorMailResult)) {
    if (auto gone = files::delete_file(kErrorMailResult); !gone)
      return Failure{"alte Ergebnisdatei " + kErrorMailResult + " nicht gelöscht: " + gone.reason()};
  }
  const process::Started started = ctx.services.start_client(error_mail_argv(ctx.conn, mail),
                                                             error_mail_environment(ctx.conn), client_password(ctx.conn));
  if (!started) return Failure{"CMail startet nicht: " + started.reason()};
  // Not an operator pause: the round waits for its client as for a job's.
  if (!process::wait_for_exit(started->pid, kErrorMailBound)) process::end_child(started->pid);
  const Result<std::string> result = files::read_regular_file(kErrorMailResult, kResultFileLimit);
  if (!result) return Failure{"CMail hinterließ keine Ergebnisdatei"};
  const cmail::MailResult read = cmail::read_result(*result);
  if (read.accepted()) return {};
  return Failure{read.reason.empty() ? std::string("nicht angenommen") : read.reason};
}

// Linux ends an argument at a NUL, and a line break in the subject would start a header of
// its own: neither may come from a kept file or a job's name.
std::string clean_subject(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}
std::string clean_body(std::string s) {
  std::replace(s.begin(), s.end(), '\0', ' ');
  return s;
}

// Subject and body in UTF-8; what the client gets is 1252, the body within one argument.
Result<> deliver(const RoundContext& ctx, const std::string& postmaster, const std::string& subject,
                 const std::string& body) {
  const MailValues mail{text::utf8_to_cp1252(postmaster), text::utf8_to_cp1252(clean_subject(subject)),
                        fit_error_body(text::utf8_to_cp1252(clean_body(body))), {}, kErrorMailResult};
  return error_mail_accepted(ctx, mail);
}

void delivered(const RoundContext& ctx, RoundReport& report) {
  if (auto gone = forget_kept_reports(ctx.cDatver); !gone)
    tell(ctx, report, "Die zugestellte Fehlermeldung blieb in " + kKeptErrorMail + " liegen: " + gone.reason());
}

void not_delivered(const RoundContext& ctx, RoundReport& report, const std::string& postmaster,
                   const std::string& reason, const Result<>& kept) {
  tell(ctx, report,
       "Die Fehlermeldung an " + postmaster + " wurde nicht zugestellt: " + reason +
           (kept ? "; sie wird im nächsten Sendelauf erneut gesendet."
                 : "; sie ließ sich auch nicht für einen neuen Versuch aufheben: " + kept.reason()));
}

}  // namespace

ErrorMail send_error_mail(const RoundContext& ctx, const std::string& postmaster, const std::string& subject,
                          const std::string& body, RoundReport& report) {
  // One mail per round, however many went unheard before: each try may cost a login. What went
  // unheard comes along as one list of problems, each once with its count and times.
  const std::optional<KeptReports> kept = read_kept_reports(ctx.cDatver);
  std::string full = body;
  if (kept) {
    if (const std::string list = kept_problems_text(*kept, ctx.CRLF); !list.empty())
      full += ctx.CRLF + ctx.CRLF + list;
  }
  ErrorMail mail;
  mail.earlier = kept.has_value();
  const Result<> accepted = deliver(ctx, postmaster, subject, full);
  if (accepted) {
    delivered(ctx, report);
    mail.fate = ErrorMailFate::Accepted;
    return mail;
  }
  // The round's own report is kept, never the list inside it: the next one adds to the list.
  KeptReports next = kept.value_or(KeptReports{});
  keep_report(next, subject, body, problem_texts(report.outcome), ctx.services.now());
  not_delivered(ctx, report, postmaster, accepted.reason(), write_kept_reports(ctx.cDatver, next));
  mail.fate = ErrorMailFate::Kept;
  mail.reason = accepted.reason();
  return mail;
}

ErrorMail resend_kept_error_mail(const RoundContext& ctx, const std::string& postmaster, RoundReport& report) {
  const std::optional<KeptReports> kept = read_kept_reports(ctx.cDatver);
  if (!kept) return {};
  ErrorMail mail;
  mail.earlier = true;
  // Earlier news says so, with its time: what it reports may be mended by now.
  const Result<> accepted = deliver(ctx, postmaster, earlier_subject(*kept), earlier_body(*kept, ctx.CRLF));
  if (accepted) {
    delivered(ctx, report);
    mail.fate = ErrorMailFate::Accepted;
    return mail;
  }
  not_delivered(ctx, report, postmaster, accepted.reason(), Result<>{});
  mail.fate = ErrorMailFate::Kept;
  mail.reason = accepted.reason();
  return mail;
}

}  // namespace orvex::dispatch
