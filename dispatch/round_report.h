#pragma once
// What went wrong in one dispatch round, collected from every step so that the closing report
// and the postmaster's error mail can name each problem with its reason. It also counts the
// outcome of every job and hands one line per outcome to a journal (the service's output).
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/text/clock.h"

namespace orvex::dispatch {

struct RoundProblem {
  std::string job;     // file name of the job concerned, or empty for the round as a whole
  std::string reason;  // German, for the operator and the postmaster
};

// Outcome words of a job, as the journal and the round line show them.
namespace outcome {
inline const std::string kSent = "gesendet";
inline const std::string kFiledLate = "abgelegt (früher angenommen)";
inline const std::string kFailed = "Fehler";
inline const std::string kQuarantined = "Quarantäne";
inline const std::string kRefused = "abgelehnt";
inline const std::string kSkipped = "übersprungen";
inline const std::string kStays = "bleibt im Ausgang";
inline const std::string kNoAnswer = "keine Rückmeldung";
inline const std::string kDeferred = "später";          // turned away for now, tried again later
inline const std::string kWaiting = "wartet";           // not tried: its next try is not due
}  // namespace outcome

// A journal line as it may be written: one line, bounded, control characters shown as "\xHH"
// so that no text from a job can start a line of its own.
inline std::string journal_line(const std::string& line) {
  constexpr std::size_t kMax = 2000;
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (out.size() >= kMax && (b & 0xC0) != 0x80) {  // cut before a character, not inside one
      out += " …";
      break;
    }
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

struct RoundReport {
  std::vector<RoundProblem> problems;
  std::map<std::string, int> counts;  // by outcome word
  // Receives each journal line (UTF-8, no line end); empty: no journal.
  std::function<void(const std::string&)> journal;
  // Mail log records that waited and went into the table in this round, and those still
  // waiting at its end (mail_log.h).
  std::size_t log_caught_up = 0;
  std::size_t log_waiting = 0;
  // A round that found the outbox empty and met no problem writes no round line.
  bool quiet_when_empty = false;

  void add(std::string job, std::string reason) { problems.push_back({std::move(job), std::move(reason)}); }
  bool empty() const { return problems.empty(); }

  // One job's outcome: time, job, outcome, and the recipient or the reason.
  void outcome(const std::string& job, const std::string& what, const std::string& detail) {
    ++counts[what];
    if (journal)
      journal(journal_line(text::time_text() + " " + job + ": " + what + (detail.empty() ? "" : " - " + detail)));
  }

  // The round in one line: how many jobs ended how, and how many problems it met.
  std::string summary() const {
    std::string line = "Sendelauf";
    int jobs = 0;
    for (const auto& [what, n] : counts) jobs += n;
    line += ": " + std::to_string(jobs) + (jobs == 1 ? " Auftrag" : " Aufträge");
    for (const auto& [what, n] : counts) line += ", " + std::to_string(n) + " " + what;
    line += ", " + std::to_string(problems.size()) + (problems.size() == 1 ? " Problem" : " Probleme");
    return line;
  }
  // Counted for the round line, without a journal line of its own.
  void quietly(const std::string& what) { ++counts[what]; }
  void round_line(const std::string& how_it_ended) const {
    if (!journal) return;
    const auto entries = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " Eintrag" : " Einträge"); };
    if (log_caught_up > 0) journal(text::time_text() + " Protokoll nachgetragen: " + entries(log_caught_up));
    if (log_waiting > 0) journal(text::time_text() + " Protokoll wartet: " + entries(log_waiting));
    if (quiet_when_empty && counts.empty() && problems.empty()) return;
    journal(journal_line(text::time_text() + " " + summary() + (how_it_ended.empty() ? "" : " - " + how_it_ended)));
  }
};

}  // namespace orvex::dispatch
