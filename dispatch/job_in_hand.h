#pragma once
// The job the sending pass has in hand: what each of its steps (decide, send, file, report)
// learnt about it, and the typed outcome that drives the pass's one switch.
#include <optional>
#include <string>

#include "client/contract.h"
#include "dispatch/deferral.h"
#include "dispatch/job.h"

namespace orvex::dispatch {

enum class Outcome {
  Send,                // decided: the job goes to the client
  Refused,             // its name cannot be worked with
  Vanished,            // listed, but gone or empty by now
  Incomplete,          // still being written: waits for a round that finds it complete
  NoAddress,           // no address, or one not on the whitelist
  Unsafe,              // cannot be sent as it stands (cut short, forged lines, foreign files)
  AcceptedEarlier,     // an earlier run's result says accepted: file it, never send again
  Accepted,
  Failure,
  Unclear,             // a result that says neither
  Waiting,             // turned away for now earlier; its next try is not due
  Temporary,           // turned away for now: waits, or is given up past its maximum age
  ConnectionDown,      // the way to the server failed before this job's own part of the dialogue
  NotSent,             // could not be handed to the client
  NoAnswer,
  ClientNotStarted,
  AcceptedUnrecorded,  // the client said accepted by its exit code; no result file
  NotPrepared,         // the client sent nothing: its result file could not be made
};

struct Job {
  std::string N;      // the file name as listed
  std::string shown;  // N with control characters as "?", for panels, mails and the log
  JobNames names;
  JobFields fields;
  std::string text;            // the job file's bytes as read: what is sent is what is filed
  bool late = false;           // Incomplete: it came after the round had looked at the outbox
  std::string cMail_Adr;       // 1252, looked up when the job named a keyword
  std::string why;             // German: why refused, no address, not sent, no answer
  std::string result;          // the result file's text
  cmail::MailResult answer;    // what the result file says
  std::optional<WaitState> wait;  // from its ".wait" file
};

// A name may hold control characters; panels, mails and the log get them as "?".
inline std::string shown_name(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace orvex::dispatch
