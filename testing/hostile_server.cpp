/*
 * Runs the Python hostile SMTP server script as a piped child, learns its port from the first line
 * it prints, and lets a test wait for later status lines. The destructor closes both pipes and
 * then ends the child.
 */
#include "testing/hostile_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "testing/child_process.h"

namespace orvex::testing {

HostileServer::HostileServer(const std::string& mode, const std::vector<std::string>& options) {
  std::vector<std::string> args = {ORVEX_PYTHON, std::string(ORVEX_SOURCE_DIR) + "/tests/hostile_smtp_server.py",
                                   "--mode", mode};
  args.insert(args.end(), options.begin(), options.end());
  const orvex::testing::PipedChild child = orvex::testing::spawn_piped(args, "hostile SMTP server");
  pid_ = child.pid;
  stdin_fd_ = child.stdin_fd;
  stdout_fd_ = child.stdout_fd;
  // The first line must come within 60 seconds and read "PORT <n>": "PORT 40123" sets port_ to
  // 40123, and anything else throws.
  const std::string line = read_line(60);
  if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1)
    throw std::runtime_error("unexpected first line from the hostile SMTP server: " + line);
}

HostileServer::~HostileServer() {
  ::close(stdin_fd_);
  ::close(stdout_fd_);
  orvex::testing::end_server(pid_);
}

std::string HostileServer::read_line(int seconds) { return orvex::testing::read_line(stdout_fd_, seconds); }

bool HostileServer::wait_for(const std::string& wanted, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Each read may wait up to the full seconds, so the total can exceed the deadline; lines that do
  // not match are discarded.
  while (std::chrono::steady_clock::now() < until) {
    if (read_line(seconds) == wanted) return true;
  }
  return false;
}

}  // namespace orvex::testing
