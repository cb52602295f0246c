#pragma once
// A helper program as a child process with pipes to its stdin and from its stdout, as the test
// servers run.
#include <sys/types.h>

#include <string>
#include <vector>

namespace orvex::testing {

struct PipedChild {
  pid_t pid = -1;
  int stdin_fd = -1;   // ours to write to; the child ends when it reads end of file, if it listens
  int stdout_fd = -1;  // ours to read from
};

// Starts args[0] (a path, no search) with args; throws std::runtime_error naming `what` when it
// does not start.
PipedChild spawn_piped(const std::vector<std::string>& args, const std::string& what);

// One line from fd without its "\n", taken byte by byte so that nothing after it leaves the
// pipe; what came so far when the time is up or the pipe ends (ended is then set).
std::string read_line(int fd, int seconds, bool* ended = nullptr);

// Ends a server process: SIGTERM, and SIGKILL when it has not gone within five seconds (a server
// still waiting for a hung connection must not hang the test run); always reaped.
void end_server(pid_t pid);

}  // namespace orvex::testing
