#pragma once
// What the postmaster was last told, kept on disk beside the other state files: under
// "--alerts new" a restarted service or a --once run sends only news.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result/result.h"

namespace orvex::dispatch {

struct AlertState {
  std::string lists;              // the folder lists of the last error mail A the server accepted
  std::int64_t time = 0;          // its time (seconds since the epoch); 0: none yet
  std::string pending_lists;      // of the error mail A sent last, until its result is read
  std::int64_t pending_time = 0;  // 0: none pending
  std::string broken;             // the text of the last error mail B (a round that broke off)
  std::int64_t broken_time = 0;
  std::vector<std::string> incomplete;           // jobs the last round found still being written
  std::vector<std::string> incomplete_reported;  // of those, the ones reported as never completed

  bool operator==(const AlertState&) const = default;
};

// A missing or unreadable file is no state: everything is news.
AlertState read_alert_state(const std::string& cDatver);
Result<> write_alert_state(const std::string& cDatver, const AlertState& state);

}  // namespace orvex::dispatch
