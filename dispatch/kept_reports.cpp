/*
 * Keeps reports that have not yet reached the postmaster in one JSON file in the data directory.
 * keep_report merges the problem texts of a round into a KeptReports, counting repeats instead of
 * adding them again. write_kept_reports stores that file, read_kept_reports loads it back or falls
 * back to the older plain-mail form, and earlier_subject and earlier_body turn it into a mail.
 * Every text is cut to a byte bound when it enters, and the problem list is capped, with a count
 * of what was left out.
 */
#include "dispatch/kept_reports.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "dispatch/folders.h"
#include "platform/files/files.h"
#include "platform/text/clock.h"
#include "platform/text/codepage.h"

namespace orvex::dispatch {

namespace {

using json = nlohmann::json;

// Bounds that keep the file, and every mail made from it, far below what one argument holds.
constexpr std::size_t kMostProblems = 100;
constexpr std::size_t kProblemBytes = 1000;
constexpr std::size_t kSubjectBytes = 500;
constexpr std::size_t kBodyBytes = 100000;
constexpr std::size_t kOlderBodyBytes = 20000;
// The byte limit handed to read_regular_file.
constexpr std::uintmax_t kFileLimit = 1024 * 1024;

// Cut at a character, never inside one.
std::string bounded(std::string s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // Steps back over UTF-8 continuation bytes (10xxxxxx). Example: with limit 5 and a two-byte
  // character in bytes 4 and 5, s[5] is a continuation byte, so end becomes 4 and the character is
  // dropped whole. The added " …" goes beyond the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s + " …";
}

// A missing key or a value of the wrong type yields "" here and 0 below, so a damaged file still
// loads.
std::string text_of(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t number_of(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::optional<KeptReports> from_json(const json& j) {
  // Only an object with "betreff" counts as a kept report.
  if (!j.is_object() || !j.contains("betreff")) return std::nullopt;
  KeptReports k;
  k.subject = bounded(text_of(j, "betreff"), kSubjectBytes);
  k.time = number_of(j, "zeit");
  k.body = bounded(text_of(j, "text"), kBodyBytes);
  // Clamped so a damaged count cannot overflow int or go negative.
  k.left_out = static_cast<int>(std::clamp<std::int64_t>(number_of(j, "ausgelassen"), 0, 1000000));
  if (const auto it = j.find("meldungen"); it != j.end() && it->is_array()) {
    for (const json& m : *it) {
      // Entries past the cap are counted in left_out, not kept.
      if (k.problems.size() >= kMostProblems) {
        ++k.left_out;
        continue;
      }
      // A count below 1 becomes 1, since every kept entry happened at least once.
      const int count = static_cast<int>(std::clamp<std::int64_t>(number_of(m, "anzahl"), 1, 1000000));
      k.problems.push_back({bounded(text_of(m, "text"), kProblemBytes), number_of(m, "erstmals"),
                            number_of(m, "zuletzt"), count});
    }
  }
  return k;
}

// An older version kept the mail as it went: subject line, CR LF, body, both in 1252. Its body
// becomes one entry of the list, so that it goes along once and never nests.
std::optional<KeptReports> from_mail_text(const std::string& text, const std::string& winpath) {
  // Text without CR LF is not taken for the older form either.
  const auto line_end = text.find("\r\n");
  if (line_end == std::string::npos) return std::nullopt;
  KeptReports k;
  k.subject = bounded(text::cp1252_to_utf8(text.substr(0, line_end)), kSubjectBytes);
  struct stat st{};
  // The time comes from the file's modification time, when stat succeeds.
  if (::stat(files::resolve(winpath).c_str(), &st) == 0) k.time = st.st_mtime;
  // The whole older body becomes one entry, capped at 20000 bytes, with its first and last times
  // both set to the file time.
  k.problems.push_back({bounded(text::cp1252_to_utf8(text.substr(line_end + 2)), kOlderBodyBytes), k.time, k.time, 1});
  return k;
}

}  // namespace

// Each text is "job - reason", or the reason alone without a job. The end reason is added only for
// a broken round, and only when no text already contains it.
std::vector<std::string> problem_texts(const RoundOutcome& round) {
  std::vector<std::string> texts;
  for (const RoundProblem& p : round.problems) texts.push_back((p.job.empty() ? "" : p.job + " - ") + p.reason);
  if (round.broken() && !round.end_reason.empty() &&
      std::none_of(texts.begin(), texts.end(),
                   [&](const std::string& t) { return t.find(round.end_reason) != std::string::npos; }))
    texts.push_back(round.end_reason);
  return texts;
}

// Subject, body and time are replaced, while problems are merged by their bounded text. Example:
// with "X" counted 2 and new problems "X" and "Y", X becomes 3 with last set to now, and Y enters
// with a count of 1. Texts that differ only past 1000 bytes count as one.
void keep_report(KeptReports& kept, const std::string& subject, const std::string& body,
                 const std::vector<std::string>& problems, std::int64_t now) {
  kept.subject = bounded(subject, kSubjectBytes);
  kept.body = bounded(body, kBodyBytes);
  kept.time = now;
  for (const std::string& full : problems) {
    const std::string text = bounded(full, kProblemBytes);
    const auto same = std::find_if(kept.problems.begin(), kept.problems.end(),
                                   [&](const KeptProblem& p) { return p.text == text; });
    if (same != kept.problems.end()) {
      ++same->count;
      same->last = now;
    } else if (kept.problems.size() < kMostProblems) {
      kept.problems.push_back({text, now, now, 1});
    } else {
      ++kept.left_out;
    }
  }
}

std::optional<KeptReports> read_kept_reports(const std::string& cDatver) {
  const std::string winpath = cDatver + kKeptErrorMail;
  const Result<std::string> bytes = files::read_regular_file(winpath, kFileLimit);
  if (!bytes) return std::nullopt;
  // Parsing without exceptions gives a discarded value for text that is not JSON. Any non-object
  // then falls back to the older mail form.
  const json j = json::parse(*bytes, nullptr, false);
  if (j.is_object()) return from_json(j);
  return from_mail_text(*bytes, winpath);
}

Result<> write_kept_reports(const std::string& cDatver, const KeptReports& k) {
  json problems = json::array();
  for (const KeptProblem& p : k.problems)
    problems.push_back({{"text", p.text}, {"erstmals", p.first}, {"zuletzt", p.last}, {"anzahl", p.count}});
  const json j = {{"betreff", k.subject}, {"zeit", k.time},           {"text", k.body},
                  {"meldungen", problems}, {"ausgelassen", k.left_out}};
  // The replace handler swaps invalid UTF-8 instead of throwing, so a stray byte cannot stop the
  // write.
  return files::write_file(cDatver + kKeptErrorMail, j.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
}

Result<> forget_kept_reports(const std::string& cDatver) {
  const std::string winpath = cDatver + kKeptErrorMail;
  struct stat st{};
  // Only a regular file is deleted, never through a link; nothing there counts as success.
  if (::lstat(files::resolve(winpath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return files::delete_file(winpath);
}

std::string moment_text(std::int64_t when) {
  // Times outside this range show as "?".
  if (when < 0 || when > 253402300799) return "?";
  const auto t = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(when));
  return text::date_text(t) + " " + text::time_text(t);
}

std::string kept_problems_text(const KeptReports& kept, const std::string& CRLF) {
  // Empty when there is nothing to list, so earlier_body adds no section for it.
  if (kept.problems.empty() && kept.left_out == 0) return {};
  std::string text = "Meldungen, die den Postmaster noch nicht erreichten:";
  for (const KeptProblem& p : kept.problems) {
    text += CRLF + p.text + " (";
    // A single occurrence shows one moment; repeats show the count with the first and last
    // moments.
    text += p.count == 1 ? "am " + moment_text(p.first)
                         : std::to_string(p.count) + "-mal, zuerst " + moment_text(p.first) + ", zuletzt " +
                               moment_text(p.last);
    text += ")";
  }
  if (kept.left_out > 0) text += CRLF + "… und " + std::to_string(kept.left_out) + " weitere Meldungen";
  return text;
}

std::string earlier_subject(const KeptReports& kept) {
  return kept.subject + " (Meldung vom " + moment_text(kept.time) + ")";
}

std::string earlier_body(const KeptReports& kept, const std::string& CRLF) {
  std::string body = "Frühere Meldung vom " + moment_text(kept.time) +
                     ", die den Postmaster bisher nicht erreichte. Was sie meldet, kann inzwischen "
                     "behoben sein.";
  if (const std::string list = kept_problems_text(kept, CRLF); !list.empty()) body += CRLF + CRLF + list;
  // The stored body follows the list, so an older mail's text goes along once.
  if (!kept.body.empty()) body += CRLF + CRLF + "Die Meldung vom " + moment_text(kept.time) + ":" + CRLF + kept.body;
  return body;
}

}  // namespace orvex::dispatch
