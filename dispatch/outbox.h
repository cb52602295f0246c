#pragma once
// The outbox overview: lists the waiting jobs and splits multi-address jobs.
#include <string>

#include "core/app.h"
#include "dispatch/round_report.h"

namespace orvex::dispatch {

// Returns the overview text for oMle1. Splits every "{a,b,...}" job into X-1.ausg, X-2.ausg, ...
// and archives the original; a job that cannot be split safely stays in the outbox with a
// German note behind its name. A list without any address ("{}", "{,,}") becomes one part with
// an empty recipient, which the sending pass quarantines. Nothing in the outbox or the archive
// is replaced: a taken name becomes "-2", "-3", ... and the overview says so. Links and other
// entries that are not regular files are never read and stay where they are. Every problem is
// also added to *report when given.
std::string MailAusgang(App& app, RoundReport* report = nullptr);

}  // namespace orvex::dispatch
