#pragma once
// The second step of a job in the sending pass: hand it to the mail client, wait for its
// answer and say what it means.
#include "dispatch/job_in_hand.h"
#include "dispatch/round_context.h"

namespace orvex::dispatch {

// Shows the mail in the "being sent" panel, starts the client for the decided job and waits for
// it. Returns Accepted, Failure, Temporary, ConnectionDown, Unclear, or why nothing came back
// (NotSent, NoAnswer, ClientNotStarted, AcceptedUnrecorded, NotPrepared); job.result and
// job.answer hold the result file.
Outcome send(const RoundContext& ctx, Job& job);

}  // namespace orvex::dispatch
