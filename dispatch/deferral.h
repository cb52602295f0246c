#pragma once
// A job the server turned away for now waits in the outbox. How often it was tried, since when
// and when it is tried next stand in a small file beside it ("<job>.wait"): the result file is
// rewritten at every try, and no table is needed for a handful of waiting jobs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/config_files.h"
#include "platform/files/files.h"

namespace orvex::dispatch {

struct WaitState {
  int tries = 0;            // temporary refusals so far
  std::int64_t first = 0;   // first try, seconds since the epoch
  std::int64_t next = 0;    // not tried again before this
};

// "versuche=N", "erster=SECONDS", "naechster=SECONDS", one a line. nullopt for anything else,
// also for a time before 1970 or after the year 9999: the job is then simply due.
std::string wait_text(const WaitState& state);
std::optional<WaitState> parse_wait(std::string_view text);

// nullopt when there is no wait file (or it cannot be read: then the job is simply due).
std::optional<WaitState> read_wait(const std::string& winpath);
// Atomic, so a crash leaves the old state or the new one.
files::Status write_wait(const std::string& winpath, const WaitState& state);

// The state after one more temporary refusal at now: the wait starts at settings.first and
// doubles with every try up to settings.longest. A first try that lies ahead of now (the clock
// was wrong then) counts from now.
WaitState after_refusal(const std::optional<WaitState>& before, std::int64_t now, const RetrySettings& settings);

// A next try further ahead than the longest wait was decided by a clock that was wrong (or
// written by hand): the job is due rather than held for a year.
bool due(const WaitState& s, std::int64_t now, const RetrySettings& settings);
// Past the maximum age: the job is given up instead of waiting again.
bool too_old(const WaitState& s, std::int64_t now, const RetrySettings& settings);

// "HH:MM" of a time in seconds since the epoch, local time.
std::string clock_text(std::int64_t when);

}  // namespace orvex::dispatch
