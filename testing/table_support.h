#pragma once
// For the table tests: a second real process that opens and locks tables through our engine.
// The operator that answers the retry boxes is testing/fake_ui.h's FakeUi.
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"

namespace orvex::testing {

// A forked process that runs one command at a time and answers "ok", "busy" or "err <why>":
//   open S|E <path>, close, close-after <ms> (answers at once, closes later),
//   lock <recno> (kept with the others), unlock, append, hold-append (blocks appends).
class Peer {
 public:
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::string ask(const std::string& command);

 private:
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

// Thrown by the tests' program-end hook, so that nothing after the end point runs.
struct Declined {
  int code;
};

// While it lives, the program's end throws Declined with the exit code instead of ending.
class EndDeclined {
 public:
  EndDeclined();
  ~EndDeclined();
  EndDeclined(const EndDeclined&) = delete;
  EndDeclined& operator=(const EndDeclined&) = delete;
};

// A new table with a NAME field (C 10) and one record per name, committed.
void make_name_table(const std::filesystem::path& file, const std::vector<std::string>& names);

}  // namespace orvex::testing
