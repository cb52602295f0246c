#pragma once
// Starting programs with an argument vector (never through a shell).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result/result.h"

namespace orvex::process {

// Variables set for the child on top of our own environment (a name given here replaces ours).
// Secrets go this way: a process's environment is readable only by its own user.
using Environment = std::vector<std::pair<std::string, std::string>>;

// A child of start().
struct Child {
  int pid = -1;
};
using Started = Result<Child>;

// Starts program with argv (argv[0] is set to the program path) without waiting.
// The child is reaped in the background, so no zombies pile up. It runs in a process group of
// its own: a Ctrl+C meant for us does not cut a mail off halfway.
// A child that cannot be started gives the German reason.
Started start(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& working_dir = {}, const Environment& env = {});

// Starts and waits; returns the exit code, or nullopt when it could not be started or died by a signal.
std::optional<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::filesystem::path& working_dir = {});

// How a child of start() ended.
struct Ended {
  bool by_signal = false;
  int code = 0;  // exit code, or the signal number when by_signal
};

// Waits up to timeout for a child of start() to end. nullopt while it still runs (also when
// pid is not a child of start() or was already released).
std::optional<Ended> wait_for_exit(int pid, std::chrono::milliseconds timeout);

// Ends a child of start() that is still running, with its process group: SIGTERM, up to grace
// for it to end, then SIGKILL; returns once it is reaped. A child that has already ended is left alone (its pid
// is never signalled after it was reaped, so no stranger is hit).
Ended end_child(int pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

// Nobody will ask about this child any more: its record is dropped when it ends.
void release(int pid);

// Ends the own process at once (no destructors, no atexit handlers).
[[noreturn]] void end_process_now(int code = 0);

}  // namespace orvex::process
