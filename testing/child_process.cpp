/*
 * Starts helper programs with their stdin and stdout wired to pipes, reads their replies line by
 * line against a deadline, and stops them with escalating signals.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace orvex::testing {

PipedChild spawn_piped(const std::vector<std::string>& args, const std::string& what) {
  int in[2], out[2];
  // O_CLOEXEC keeps these pipe ends out of the child; the dup2 actions give it copies on 0 and 1
  // that do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  PipedChild child;
  const int rc = ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot start the " + what);
  }
  // The child's ends are already closed here, so closing stdin_fd gives the child end of file, and
  // the child's exit gives us end of file on stdout_fd.
  child.stdin_fd = in[1];
  child.stdout_fd = out[0];
  return child;
}

std::string read_line(int fd, int seconds, bool* ended) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  if (ended) *ended = false;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The deadline is fixed once, and each poll gets only the time left, so a slow trickle of
    // bytes cannot stretch the total wait.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
    char c;
    if (::read(fd, &c, 1) != 1) {
      if (ended) *ended = true;
      return line;
    }
    if (c == '\n') return line;
    line += c;
  }
}

void end_server(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  // 500 checks 10 ms apart make up the five seconds allowed before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

}  // namespace orvex::testing
