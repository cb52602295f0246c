#include "dispatch/error_mail.h"

#include <chrono>

#include "client/contract.h"
#include "dispatch/folders.h"
#include "dispatch/invocation.h"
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
  const Result<std::string> result = files::read_regular_file(kErrorMailResult);
  if (!result) return Failure{"CMail hinterließ keine Ergebnisdatei"};
  const cmail::MailResult read = cmail::read_result(*result);
  if (read.accepted()) return {};
  return Failure{read.reason.empty() ? std::string("nicht angenommen") : read.reason};
}

// subject1252 and body1252 in 1252. The kept file is replaced only by a text that contains it.
ErrorMail deliver(const RoundContext& ctx, const std::string& postmaster, const std::string& subject1252,
                  const std::string& body1252, RoundReport& report) {
  const MailValues mail{text::utf8_to_cp1252(postmaster), subject1252, body1252, {}, kErrorMailResult};
  const Result<> accepted = error_mail_accepted(ctx, mail);
  if (accepted) {
    if (files::file_exists(ctx.cDatver + kKeptErrorMail)) {
      if (auto gone = files::delete_file(ctx.cDatver + kKeptErrorMail); !gone)
        tell(ctx, report, "Die zugestellte Fehlermeldung blieb in " + kKeptErrorMail + " liegen: " + gone.reason());
    }
    return {ErrorMailFate::Accepted, {}};
  }
  const files::Status kept = files::write_file(ctx.cDatver + kKeptErrorMail, subject1252 + ctx.CRLF + body1252);
  tell(ctx, report,
       "Die Fehlermeldung an " + postmaster + " wurde nicht zugestellt: " + accepted.reason() +
           (kept ? "; sie wird im nächsten Sendelauf erneut gesendet."
                 : "; sie ließ sich auch nicht für einen neuen Versuch aufheben: " + kept.reason()));
  return {ErrorMailFate::Kept, accepted.reason()};
}

// The kept mail's subject and body, when there is one.
struct Kept {
  std::string subject, body;
};
std::optional<Kept> kept_mail(const RoundContext& ctx) {
  const Result<std::string> kept = files::read_regular_file(ctx.cDatver + kKeptErrorMail);
  if (!kept) return std::nullopt;
  const auto line_end = kept->find("\r\n");
  if (line_end == std::string::npos) return std::nullopt;
  return Kept{kept->substr(0, line_end), kept->substr(line_end + 2)};
}

}  // namespace

ErrorMail send_error_mail(const RoundContext& ctx, const std::string& postmaster, const std::string& subject,
                          const std::string& body, RoundReport& report) {
  std::string body1252 = text::utf8_to_cp1252(body);
  // One mail per round, however many went unheard before: each try may cost a login.
  const std::optional<Kept> kept = kept_mail(ctx);
  if (kept)
    body1252 += text::utf8_to_cp1252(ctx.CRLF + ctx.CRLF + "Frühere Meldung, die den Postmaster noch nicht erreichte:" +
                                     ctx.CRLF) +
                kept->body;
  ErrorMail mail = deliver(ctx, postmaster, text::utf8_to_cp1252(subject), fit_error_body(body1252), report);
  mail.earlier = kept.has_value();
  return mail;
}

ErrorMail resend_kept_error_mail(const RoundContext& ctx, const std::string& postmaster, RoundReport& report) {
  const std::optional<Kept> kept = kept_mail(ctx);
  if (!kept) return {};
  ErrorMail mail = deliver(ctx, postmaster, kept->subject, kept->body, report);
  mail.earlier = true;
  return mail;
}

}  // namespace orvex::dispatch
