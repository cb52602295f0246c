#pragma once
// The postmaster's error mails: sent through the same client and server as the jobs, their own
// result read, and kept to go again when the server does not take them.
#include <cstddef>
#include <string>

#include "dispatch/round_context.h"
#include "dispatch/round_report.h"

namespace orvex::dispatch {

// One argument may hold 128 KiB on Linux; an error-mail body stays well below that.
inline constexpr std::size_t kMaxErrorBody = 100000;

// Cuts a body (Windows-1252 bytes) to at most limit bytes, ending with a German note that says
// how much was left out. A body within the limit comes back unchanged.
std::string fit_error_body(const std::string& body, std::size_t limit = kMaxErrorBody);

// The "ABER:" block of the closing report: every problem of the round with its reason; empty
// when there was none.
std::string problems_text(const std::string& CRLF, const RoundOutcome& round);

// Sends an error mail to postmaster (texts in UTF-8, converted to 1252; NULs and line breaks
// never cut the subject or the body short), waits for its client and reads its result file
// "Fehlermail.result". The problems of earlier mails that did not go (CMail\Fehlermail.wartet,
// kept_reports.h) come along as one list, each once with its count and times. When the mail is
// not accepted, the overview panel and the journal say why, and the round's own report and
// problems are kept for the next round. Returns Accepted, or Kept with the reason.
ErrorMail send_error_mail(const RoundContext& ctx, const std::string& postmaster, const std::string& subject,
                          const std::string& body, RoundReport& report);

// An error mail kept from an earlier round goes again on its own (a round without an error mail
// of its own), saying that it is earlier news and when it was made. NotDue when none is kept.
ErrorMail resend_kept_error_mail(const RoundContext& ctx, const std::string& postmaster, RoundReport& report);

}  // namespace orvex::dispatch
