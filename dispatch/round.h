#pragma once
// One dispatch round: send the outbox, report, and tell the postmaster when something is wrong.
#include <functional>
#include <string>

#include "core/app.h"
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

// Sends an error mail to app.cPostmaster (texts in UTF-8, converted to 1252) and waits for the
// client to end, then reads its result file "Fehlermail.result". An error mail kept from an
// earlier round (CMail\Fehlermail.wartet) goes along in the same mail. When the mail is not
// accepted, the panel and the journal (report's) say why and the whole text is kept there for
// the next round. True only when the server accepted it.
bool send_error_mail(App& app, const Connection& conn, const std::string& subject, const std::string& body,
                     RoundReport* report = nullptr);

// An error mail kept from an earlier round goes again on its own (a round without an error
// mail of its own). Nothing happens when none is kept.
void resend_kept_error_mail(App& app, const Connection& conn, RoundReport* report = nullptr);

}  // namespace orvex::dispatch
