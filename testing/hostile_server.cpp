#include "testing/hostile_server.h"
#include "testing/test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace cmail::testing {

HostileServer::HostileServer(const std::string& mode, const std::vector<std::string>& options) {
  std::vector<std::string> args = {ORVEX_PYTHON, std::string(ORVEX_SOURCE_DIR) + "/tests/hostile_smtp_server.py",
                                   "--mode", mode};
  args.insert(args.end(), options.begin(), options.end());
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  if (rc != 0) throw std::runtime_error("cannot start the hostile SMTP server");
  const std::string line = read_line(60);
  if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1)
    throw std::runtime_error("unexpected first line from the hostile SMTP server: " + line);
}

HostileServer::~HostileServer() {
  ::close(stdin_fd_);
  ::close(stdout_fd_);
  end_server(pid_);
}

// Byte by byte, so nothing after the line is taken from the pipe.
std::string HostileServer::read_line(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
    char c;
    if (::read(stdout_fd_, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
}

bool HostileServer::wait_for(const std::string& wanted, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (read_line(seconds) == wanted) return true;
  }
  return false;
}

}  // namespace cmail::testing
