/*
 * Collects each job's end and the round's problems into the outcome. When a journal sink is set,
 * it also writes a line stamped with the time text. quietly counts a job without writing a line.
 * round_lines closes the round with the log catch-up notes and a summary whose severity follows
 * the whole outcome.
 */
#include "dispatch/round_report.h"

#include "platform/text/clock.h"

namespace orvex::dispatch {

void RoundReport::job(const std::string& name, JobEnd end, const std::string& detail) {
  outcome.jobs.push_back({name, end, detail});
  if (journal)
    journal(severity(end), journal_line(text::time_text() + " " + name + ": " + std::string(outcome_word(end)) +
                                        (detail.empty() ? "" : " - " + detail)));
}

void RoundReport::quietly(const std::string& name, JobEnd end) { outcome.jobs.push_back({name, end, {}, true}); }

void RoundReport::say(Severity s, const std::string& text) const {
  if (journal) journal(s, journal_line(text::time_text() + " " + text));
}

void RoundReport::round_lines() const {
  if (!journal) return;
  const auto entries = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " Eintrag" : " Einträge"); };
  if (outcome.log_caught_up > 0) say(Severity::Info, "Protokoll nachgetragen: " + entries(outcome.log_caught_up));
  if (outcome.log_waiting > 0) say(Severity::Warning, "Protokoll wartet: " + entries(outcome.log_waiting));
  // The log catch-up lines above still go out; only the summary is dropped when quiet_when_empty
  // is set and the round met neither jobs nor problems.
  if (quiet_when_empty && outcome.jobs.empty() && outcome.problems.empty()) return;
  const std::string how = end_text(outcome);
  say(severity(outcome), round_summary(outcome) + (how.empty() ? "" : " - " + how));
}

}  // namespace orvex::dispatch
