#pragma once
// Collects a round's outcome while it runs: every step adds what it decided, and each job's
// outcome goes to the journal at once (the service's output), with its severity.
#include <functional>
#include <string>

#include "dispatch/round_outcome.h"

namespace orvex::dispatch {

// Receives each journal line (UTF-8, no line end); empty: no journal.
using JournalSink = std::function<void(Severity, const std::string&)>;

class RoundReport {
 public:
  RoundOutcome outcome;
  JournalSink journal;
  // A round that found the outbox empty and met no problem writes no round line.
  bool quiet_when_empty = false;

  void add(std::string job, std::string reason) { outcome.problems.push_back({std::move(job), std::move(reason)}); }
  bool empty() const { return outcome.problems.empty(); }

  // One job's outcome: counted, and a journal line with the time, the job, the outcome word and
  // the recipient or the reason.
  void job(const std::string& name, JobEnd end, const std::string& detail);
  // Counted for the round line, without a journal line of its own.
  void quietly(const std::string& name, JobEnd end);
  // The log lines and the round line at its end.
  void round_lines() const;
  // A line of the round's own (an error mail not taken, ...).
  void say(Severity severity, const std::string& text) const;
};

}  // namespace orvex::dispatch
