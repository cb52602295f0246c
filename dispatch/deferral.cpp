/*
 * Keeps and judges the retry state of a deferred job. wait_text and parse_wait turn a WaitState
 * into three key lines and back, and read_wait and write_wait carry those lines through a file.
 * after_refusal computes the next state, while due and too_old decide each round what happens to
 * the job. Every time is checked with in_range, so the sums and differences made from it stay far
 * from overflowing.
 */
#include "dispatch/deferral.h"

#include <charconv>
#include <ctime>

namespace orvex::dispatch {

namespace {

// 1970 up to the end of the year 9999: any time outside is no time of ours, and the sums and
// differences of times within stay far from overflowing.
constexpr std::int64_t kLatest = 253402300799;
bool in_range(std::int64_t t) { return t >= 0 && t <= kLatest; }

}  // namespace

std::string wait_text(const WaitState& s) {
  return "versuche=" + std::to_string(s.tries) + "\nerster=" + std::to_string(s.first) +
         "\nnaechster=" + std::to_string(s.next) + "\n";
}

std::optional<WaitState> parse_wait(std::string_view text) {
  WaitState s;
  bool tries = false, first = false, next = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without LF consumes the rest of the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Tolerates CR LF from an editor.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    std::int64_t number = 0;
    // from_chars takes no leading blank or plus sign, and it fails on values beyond int64. With
    // the check below, "5 " and an empty value make the whole file unreadable.
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    if (key == "versuche") {
      // The bound keeps the count within int for the cast.
      if (number < 0 || number > 1000000) return std::nullopt;
      s.tries = static_cast<int>(number);
      tries = true;
    } else if (key == "erster") {
      if (!in_range(number)) return std::nullopt;
      s.first = number;
      first = true;
    } else if (key == "naechster") {
      if (!in_range(number)) return std::nullopt;
      s.next = number;
      next = true;
    }
  }
  if (!tries || !first || !next) return std::nullopt;
  return s;
}

std::optional<WaitState> read_wait(const std::string& winpath) {
  // A few short lines; anything bigger is no wait file of ours.
  const Result<std::string> text = files::read_regular_file(winpath, 4096);
  if (!text) return std::nullopt;
  return parse_wait(*text);
}

files::Status write_wait(const std::string& winpath, const WaitState& state) {
  return files::write_file(winpath, wait_text(state));
}

bool due(const WaitState& s, std::int64_t now, const RetrySettings& settings) {
  // Out of range counts as due, so a bad time never holds a job.
  if (!in_range(s.next) || !in_range(now)) return true;
  return now >= s.next || s.next - now > settings.longest.count();
}

bool too_old(const WaitState& s, std::int64_t now, const RetrySettings& settings) {
  // Out of range never gives a job up.
  if (!in_range(s.first) || !in_range(now)) return false;
  return now - s.first >= settings.give_up.count();
}

WaitState after_refusal(const std::optional<WaitState>& before, std::int64_t now, const RetrySettings& settings) {
  WaitState s = before.value_or(WaitState{0, now, now});
  // A first try ahead of now is reset to now, so give_up still ends the waiting.
  if (!in_range(s.first) || s.first > now) s.first = now;
  ++s.tries;
  std::int64_t wait = settings.first.count();
  // The loop stops once wait reaches longest, so a huge tries count cannot overflow. With 300 and
  // 3600 at try 5, wait goes 300, 600, 1200, 2400, 4800, then the cap makes it 3600.
  for (int i = 1; i < s.tries && wait < settings.longest.count(); ++i) wait *= 2;
  if (wait > settings.longest.count()) wait = settings.longest.count();
  s.next = now + wait;
  return s;
}

std::string clock_text(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  // "HH:MM" is five characters plus NUL.
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

}  // namespace orvex::dispatch
