#pragma once
// systemd's side of the notify protocol for a test: a datagram socket bound to a path, to be
// given to the program under test as NOTIFY_SOCKET.
#include <filesystem>
#include <optional>
#include <string>

namespace orvex::testing {

class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The next message; nullopt when none came within ms.
  std::optional<std::string> next(int ms);
  // Messages until one holds part (returned), or nullopt after ms in all; seen collects them all.
  std::optional<std::string> wait_for(const std::string& part, int ms, std::string* seen = nullptr);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace orvex::testing
