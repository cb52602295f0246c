/*
 * Turns a round's typed outcome into text and levels: a word for each job end, the round's
 * severity and end text, a one-line summary and a line fit for the journal. round_summary gets its
 * counts from counts() and orders them by outcome_word, and a round's severity checks broken()
 * before it looks at problems.
 */
#include "dispatch/round_outcome.h"

namespace orvex::dispatch {

std::string_view outcome_word(JobEnd end) {
  switch (end) {
    case JobEnd::Sent: return "gesendet";
    case JobEnd::FiledLate: return "abgelegt (früher angenommen)";
    case JobEnd::Failed: return "Fehler";
    case JobEnd::Quarantined: return "Quarantäne";
    case JobEnd::Refused: return "abgelehnt";
    case JobEnd::Skipped: return "übersprungen";
    case JobEnd::Stays: return "bleibt im Ausgang";
    case JobEnd::NoAnswer: return "keine Rückmeldung";
    case JobEnd::Deferred: return "später";
    case JobEnd::Waiting: return "wartet";
  }
  return "?";
}

// Kept in enum order so that a status file's words map back to the same ends; a JobEnd left out
// here could not be read back.
const std::vector<JobEnd>& all_job_ends() {
  static const std::vector<JobEnd> ends = {JobEnd::Sent,    JobEnd::FiledLate, JobEnd::Failed,   JobEnd::Quarantined,
                                           JobEnd::Refused, JobEnd::Skipped,   JobEnd::Stays,    JobEnd::NoAnswer,
                                           JobEnd::Deferred, JobEnd::Waiting};
  return ends;
}

std::map<JobEnd, int> RoundOutcome::counts() const {
  std::map<JobEnd, int> n;
  for (const JobOutcome& j : jobs) ++n[j.end];
  return n;
}

bool RoundOutcome::broken() const {
  switch (end) {
    case RoundEnd::WorkedThrough:
    case RoundEnd::OutboxEmpty:
    case RoundEnd::Stopped:
    case RoundEnd::AlreadyRunning: return false;
    case RoundEnd::NoConnectionData:
    case RoundEnd::WhitelistUnread:
    case RoundEnd::ConnectionDown:
    case RoundEnd::NoAnswer:
    case RoundEnd::ClientNotStarted:
    case RoundEnd::DiskFull:
    case RoundEnd::Crashed: return true;
  }
  // A value outside the listed enumerators counts as broken, so it never passes as a good round.
  return true;
}

Severity severity(JobEnd end) {
  return end == JobEnd::Sent || end == JobEnd::FiledLate ? Severity::Info : Severity::Warning;
}

Severity severity(const RoundOutcome& round) {
  // A broken round is an Error even with no problems recorded; otherwise a single problem lifts
  // Info to Warning.
  if (round.broken()) return Severity::Error;
  return round.problems.empty() ? Severity::Info : Severity::Warning;
}

std::string end_text(const RoundOutcome& round) {
  switch (round.end) {
    case RoundEnd::WorkedThrough: return {};
    case RoundEnd::OutboxEmpty: return "MailAusgang ist leer";
    case RoundEnd::Stopped: return "angehalten";
    case RoundEnd::NoConnectionData:
    case RoundEnd::WhitelistUnread: return "Kein Sendelauf: " + round.end_reason;
    case RoundEnd::ConnectionDown:
    case RoundEnd::DiskFull: return "abgebrochen: " + round.end_reason;
    case RoundEnd::NoAnswer: return "abgebrochen: keine Rückmeldung vom Mail-Client";
    case RoundEnd::ClientNotStarted: return "abgebrochen: CMail ließ sich nicht starten: " + round.end_reason;
    case RoundEnd::Crashed: return "Sendelauf abgebrochen: " + round.end_reason;
    case RoundEnd::AlreadyRunning: return "ein Sendelauf läuft schon";
  }
  return {};
}

std::string round_summary(const RoundOutcome& round) {
  const std::map<JobEnd, int> counts = round.counts();
  std::string line = "Sendelauf";
  int jobs = 0;
  for (const auto& [end, n] : counts) jobs += n;
  line += ": " + std::to_string(jobs) + (jobs == 1 ? " Auftrag" : " Aufträge");
  // In the order of the words, as the journal always showed them.
  std::map<std::string_view, int> by_word;
  // For example, one Sent, one Failed and one Waiting give "1 Fehler, 1 gesendet, 1 wartet",
  // because uppercase F sorts before lowercase g.
  for (const auto& [end, n] : counts) by_word[outcome_word(end)] += n;
  for (const auto& [word, n] : by_word) line += ", " + std::to_string(n) + " " + std::string(word);
  const std::size_t problems = round.problems.size();
  line += ", " + std::to_string(problems) + (problems == 1 ? " Problem" : " Probleme");
  return line;
}

std::string journal_line(const std::string& line) {
  constexpr std::size_t kMax = 2000;
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    // Once 2000 bytes are out, the cut waits for a byte that is not a UTF-8 continuation byte
    // (10xxxxxx), so a multibyte character is never split; because an escape adds four bytes at
    // once, the output may run a few bytes past kMax before the 4-byte marker.
    if (out.size() >= kMax && (b & 0xC0) != 0x80) {  // cut before a character, not inside one
      out += " …";
      break;
    }
    // C0 control bytes and DEL become \x plus two uppercase hex digits, so newline 0x0A becomes
    // \x0A; bytes from 0x80 up pass unchanged.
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

}  // namespace orvex::dispatch
