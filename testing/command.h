#pragma once
// Running a shell command and taking what it prints.
#include <string>

namespace orvex::testing {

struct Captured {
  int status = -1;  // as pclose gives it; -1: the command did not start
  std::string output;
};

// Runs command through the shell and takes its stdout (redirect stderr in the command to get it too).
Captured capture(const std::string& command);
inline std::string run_capture(const std::string& command) { return capture(command).output; }

// Everything left to read from fd, up to its end of file; fd stays open.
std::string read_to_end(int fd);

}  // namespace orvex::testing
