#pragma once
// The first step of a job in the sending pass: what it needs. Its names, its fields, whether an
// earlier run already had it accepted, whether it may be sent at all (whitelist and safety
// rules), and whether its next try is due.
#include <string>

#include "dispatch/job_in_hand.h"
#include "dispatch/round_context.h"
#include "platform/result/result.h"

namespace orvex::dispatch {

// Fills job (N given) and says what follows: Send, or the outcome that files it without
// sending (Refused, Vanished, NoAddress, Unsafe, AcceptedEarlier, Waiting, NotSent). The sent
// folders are made on the way, as the operator knows it.
Outcome decide(const RoundContext& ctx, Job& job);

// Whether a job can be sent safely as it stands, else why not (German). Such a job goes to the
// quarantine: sending it would mail less than it says, or what it has no right to (a file
// outside the drives, or one of the program's own working files below data root + "CMail"),
// or the file of a companion (result, wait or lock file) is taken by something that is not a
// file, which no client or round could ever use.
Result<> safe_to_send(const Job& job, const std::string& cDatver);

}  // namespace orvex::dispatch
