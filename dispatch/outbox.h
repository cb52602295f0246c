#pragma once
// The outbox overview: the waiting jobs, and the round's step that splits multi-address jobs.
#include <string>

#include "dispatch/job_settle.h"
#include "dispatch/round_report.h"

namespace orvex::dispatch {

// The round's first step: returns the overview text for oMle1 and on the way splits every
// "{a,b,...}" job into X-1.ausg, X-2.ausg, ... and archives the original; a job that cannot be
// split safely stays in the outbox with a German note behind its name. A list without any
// address ("{}", "{,,}") becomes one part with an empty recipient, which the sending pass
// quarantines. Nothing in the outbox or the archive is replaced: a taken name becomes "-2",
// "-3", ... and the overview says so. Links and other entries that are not regular files are
// never read and stay where they are. Every problem is also added to *report when given. With
// settle, a job that is not complete yet is neither read nor split (the overview says so), and
// the parts written count as complete.
std::string MailAusgang(const std::string& cDatver, const std::string& CRLF, RoundReport* report = nullptr,
                        JobSettle* settle = nullptr);

// The overview as the window shows it when it is built: the same text, every job by its name.
// Changes nothing on disk.
std::string outbox_overview(const std::string& cDatver, const std::string& CRLF);

}  // namespace orvex::dispatch
