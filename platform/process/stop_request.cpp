/*
 * Signal handlers only set atomic flags and write one byte to a non-blocking pipe, so an event
 * loop can watch stop_fd() and the program decides for itself when to stop. Keeping hangup and
 * other apart makes a restart count only when SIGHUP was the only signal.
 */
#include "platform/process/stop_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orvex::process {

namespace {

std::atomic<bool> requested{false};
std::atomic<bool> hangup{false};
std::atomic<bool> other{false};
int pipe_fds[2] = {-1, -1};

void on_signal(int sig) {
  const int saved = errno;
  (sig == SIGHUP ? hangup : other).store(true);
  requested.store(true);
  if (pipe_fds[1] >= 0) {
    const char byte = 1;
    // Full pipe: the loop has enough to wake up on already.
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

void catch_stop_signals() {
  // The pipe is made once; when pipe2 fails, stop_fd() stays -1.
  if (pipe_fds[0] < 0 && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
}

bool stop_requested() { return requested.load(); }

bool restart_requested() { return hangup.load() && !other.load(); }

int stop_fd() { return pipe_fds[0]; }

// Signal 0 is not SIGHUP, so a stop asked for this way rules out a restart.
void request_stop() { on_signal(0); }

}  // namespace orvex::process
