#pragma once
// tests/hostile_smtp_server.py as a child process on a free port of 127.0.0.1.
#include <sys/types.h>

#include <string>
#include <vector>

namespace orvex::testing {

class HostileServer {
 public:
  // mode and further options as the script takes them ("--interval", "1", ...).
  explicit HostileServer(const std::string& mode, const std::vector<std::string>& options = {});
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  // Waits up to `seconds` for a line the server prints ("DATA-END", "ACCEPTED").
  bool wait_for(const std::string& line, int seconds);

 private:
  std::string read_line(int seconds);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
};

}  // namespace orvex::testing
