/*
 * Decides whether each job file in the outbox is complete enough to take. watch records a mark
 * (device, inode, size, nanosecond modification time) for every listed file; old files count as
 * complete at once, and fresh ones are checked again after a single wait. state later compares the
 * current mark with the recorded one and probes for a writer with a read lease, so it gives
 * meaningful answers only after watch has filled listed_ and complete_. Separately, seen_before,
 * tell and seen carry the names of incomplete and reported jobs from one round to the next.
 */
#include "dispatch/job_settle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/pace/pace.h"
#include "platform/process/stop_request.h"

namespace orvex::dispatch {

namespace {

// Any exception from resolving the Windows-form path becomes an empty path, which every caller
// treats as no file.
std::string path_of(const std::string& winpath) {
  try {
    return files::resolve(winpath).string();
  } catch (const std::exception&) {
    return {};
  }
}

// The system clock, because it is compared with file modification times, not with intervals.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<FileMark> mark_of(const std::string& winpath) {
  const std::string path = path_of(winpath);
  struct stat st {};
  // lstat does not follow links, so a link, a directory or an unresolvable path all give nullopt.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Nanosecond time, so a second write within the same second still changes the mark.
  return FileMark{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool held_open_for_writing(const std::string& winpath) {
  const std::string path = path_of(winpath);
  if (path.empty()) return false;
  // With O_NOFOLLOW a link fails to open and counts as not held.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool held = false;
  // The lease is only a probe: once granted it is given back at once.
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    // EAGAIN: open for writing somewhere. EACCES (not our file), EINVAL (a file system without
    // leases): it cannot be seen.
    held = errno == EAGAIN || errno == EBUSY;
  }
  ::close(fd);
  return held;
}

void JobSettle::watch(const std::string& outbox, const std::vector<files::DirEntry>& listing,
                      std::chrono::milliseconds settle) {
  const std::int64_t settle_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(settle).count();
  const std::int64_t seen_at = now_ns();
  std::map<std::string, FileMark> recent;
  std::int64_t wait_ns = 0;
  for (const files::DirEntry& e : listing) {
    listed_.insert(e.name);
    const std::optional<FileMark> mark = mark_of(outbox + e.name);
    if (!mark) continue;
    // Example: with settle 600 ms and a file written 200 ms before seen_at, age is 200 ms, so the
    // file goes to recent and wait_ns becomes 400 ms.
    const std::int64_t age = seen_at - mark->mtime_ns;
    if (age >= settle_ns) {
      complete_[e.name] = *mark;
      continue;
    }
    recent[e.name] = *mark;
    // Dated ahead of our clock: watched for the whole settle time from now.
    wait_ns = std::max(wait_ns, age < 0 ? settle_ns : settle_ns - age);
  }
  // The wait is wait_ns rounded up to 10 ms units, so 400 ms gives 40, taken in four slices of 10
  // with a stop check between them.
  if (recent.empty()) return;
  // Not for the operator: the real time, with the windows kept painted meanwhile. A program asked
  // to end stops waiting: what is not complete then waits for the next start.
  for (int hundredths = static_cast<int>((wait_ns + 9'999'999) / 10'000'000); hundredths > 0 && !process::stop_requested();
       hundredths -= 10)
    wait_unpaced(std::min(hundredths, 10));
  // When stopped, the recent files never reach complete_, so state reports them as Changing.
  if (process::stop_requested()) return;
  for (const auto& [name, mark] : recent) {
    // A file is taken only if its whole mark is unchanged; a file replaced under the same name has
    // a new inode and differs.
    if (mark_of(outbox + name) == mark) complete_[name] = mark;
  }
}

void JobSettle::ours(const std::string& outbox, const std::string& name) {
  // A file that is already gone is left unrecorded.
  if (const std::optional<FileMark> mark = mark_of(outbox + name)) complete_[name] = *mark;
}

JobSettle::State JobSettle::state(const std::string& outbox, const std::string& name) const {
  const std::optional<FileMark> now = mark_of(outbox + name);
  // Gone (or no file): nothing is being written that could be sent half; the pass finds it gone.
  if (!now) return State::Complete;
  const auto found = complete_.find(name);
  // A listed file missing from complete_ was fresh and changed during the wait, or the wait
  // stopped early; an unlisted one arrived after the listing.
  if (found == complete_.end()) return listed_.count(name) ? State::Changing : State::Late;
  if (found->second != *now) return State::Changing;
  // The lease is probed only when the mark still matches.
  return held_open_for_writing(outbox + name) ? State::Held : State::Complete;
}

void JobSettle::seen_before(const Seen& before) {
  incomplete_before_ = {before.incomplete.begin(), before.incomplete.end()};
  reported_before_ = {before.reported.begin(), before.reported.end()};
}

// Trace: round 1 has nothing before, so it returns false. Round 2 finds the name in
// incomplete_before_ only, records it as reported and returns true. Later rounds find it in
// reported_before_ and return false.
bool JobSettle::tell(const std::string& name) {
  incomplete_now_.insert(name);
  const bool reported = reported_before_.count(name) > 0;
  if (reported || incomplete_before_.count(name) > 0) reported_now_.insert(name);
  return !reported && incomplete_before_.count(name) > 0;
}

JobSettle::Seen JobSettle::seen() const {
  // An earlier name is kept only while it is still listed and not complete, so a job that
  // completes drops out and its name starts afresh.
  const auto carried = [&](const std::set<std::string>& now, const std::set<std::string>& before) {
    std::set<std::string> all = now;
    for (const std::string& name : before)
      if (listed_.count(name) && !complete_.count(name)) all.insert(name);
    return std::vector<std::string>(all.begin(), all.end());
  };
  return {carried(incomplete_now_, incomplete_before_), carried(reported_now_, reported_before_)};
}

// Complete has no reason and gives an empty string.
std::string incomplete_reason(JobSettle::State state) {
  switch (state) {
    case JobSettle::State::Held:
      return "wird noch geschrieben (ein Programm hält die Datei offen); wartet, bis sie fertig ist";
    case JobSettle::State::Changing:
      return "wird noch geschrieben (die Datei ändert sich noch); wartet, bis sie fertig ist";
    case JobSettle::State::Late:
      return "kam während des Sendelaufs; geht im nächsten";
    case JobSettle::State::Complete:
      break;
  }
  return {};
}

}  // namespace orvex::dispatch
