#pragma once
// One dispatch round: send the outbox, report, and tell the postmaster when something is wrong.
#include <functional>
#include <string>

#include "app/app.h"
#include "dispatch/config_files.h"
#include "dispatch/round_report.h"

namespace orvex::dispatch {

// False only when a round is already running (nothing is touched then); true otherwise.
// journal, when given, gets one line per job outcome and one for the round; a round that found
// the outbox empty and met no problem only with journal_empty_rounds. Mail log records that
// wait (mail_log.h) go into the table first.
bool Senden(App& app, const std::function<void(const std::string&)>& journal = {}, bool journal_empty_rounds = false);

// The "ABER:" block of the closing report: every problem of the round with its reason; empty
// when there was none.
std::string problems_text(const App& app, const RoundReport& report);

// One argument may hold 128 KiB on Linux; an error-mail body stays well below that.
inline constexpr std::size_t kMaxErrorBody = 100000;

// Cuts a body (Windows-1252 bytes) to at most limit bytes, ending with a German note that says
// how much was left out. A body within the limit comes back unchanged.
std::string fit_error_body(const std::string& body, std::size_t limit = kMaxErrorBody);

// Starts the client for an error mail to app.cPostmaster (texts in UTF-8, converted to 1252);
// its result file "Fehlermail.result" is never read. False when the client did not start.
bool send_error_mail(App& app, const Connection& conn, const std::string& subject, const std::string& body);

}  // namespace orvex::dispatch
