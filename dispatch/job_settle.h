#pragma once
// A job file is taken only once it is complete. The business software may still be writing it
// when a round lists the outbox (it may even hold it open and pause): a job is complete when its
// size and modification time stayed the same for the settle time and, where the system lets us
// see it, no program holds it open for writing. Everything the round does with a job (split it,
// send it, file it) works on the file as it was when it was found complete.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace orvex::dispatch {

// What tells one state of a file from another.
struct FileMark {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileMark&) const = default;
};
// The mark of the regular file itself (never through a link); nullopt when there is none.
std::optional<FileMark> mark_of(const std::string& winpath);

// Whether a program holds the file open for writing. Seen through a read lease, which the
// system grants only while nobody writes: it needs the file to be ours (or CAP_LEASE); where it
// cannot be asked, nobody is seen.
bool held_open_for_writing(const std::string& winpath);

class JobSettle {
 public:
  enum class State {
    Complete,  // as found after the settle time, and nobody writes to it
    Changing,  // changed meanwhile, or changed within the settle time
    Held,      // a program holds it open for writing
    Late,      // came after the round had looked: the next round takes it
  };

  // Looks at every listed job of the outbox (Windows form, ends with "\") once. Jobs changed
  // within the settle time, or dated after now (another machine's clock), are looked at again
  // when it has passed: those changed again are not complete in this round. Waits at most the
  // settle time once (not an operator pause), and only when such a job is there.
  void watch(const std::string& outbox, const std::vector<files::DirEntry>& listing,
             std::chrono::milliseconds settle);

  // A job the round wrote itself (a split part): complete as it stands now.
  void ours(const std::string& outbox, const std::string& name);

  // The job's state now. A job the round did not find complete, or one it did not list (it came
  // meanwhile), is not complete in this round.
  State state(const std::string& outbox, const std::string& name) const;

  // Being written when a round comes is an office's daily bread; still so at the next round, it
  // is worth a report, once. The round hands in what earlier rounds saw and reported.
  struct Seen {
    std::vector<std::string> incomplete;  // found incomplete by the last round
    std::vector<std::string> reported;    // reported as never completed
  };
  void seen_before(const Seen& before);
  // A job found incomplete now (not a late one): true when this is the round to report it.
  bool tell(const std::string& name);
  // What the next round hands in: this round's findings, and those of earlier rounds for jobs
  // still listed and not found complete (a round that stopped early did not come to them).
  Seen seen() const;

 private:
  std::map<std::string, FileMark> complete_;  // by name, as found complete
  std::set<std::string> listed_;
  std::set<std::string> incomplete_before_, reported_before_, incomplete_now_, reported_now_;
};

// German, for the overview and the report.
std::string incomplete_reason(JobSettle::State state);

}  // namespace orvex::dispatch
