#pragma once
// Another program holding a table's append lock, as a second dBase program on the network would.
#include <sys/types.h>

#include <filesystem>

namespace orvex::testing {

// A child process holds the append lock (an OFD lock on byte 1,000,000,000 of the table) until
// released: far longer than the table layer's retries.
class OutsideLock {
 public:
  explicit OutsideLock(const std::filesystem::path& table);
  ~OutsideLock() { release(); }
  OutsideLock(const OutsideLock&) = delete;
  OutsideLock& operator=(const OutsideLock&) = delete;

  bool held() const { return held_; }
  // Lets the lock go and waits until the holder has ended.
  void release();

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool held_ = false;
};

}  // namespace orvex::testing
