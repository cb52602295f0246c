#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace orvex::process {
namespace {

std::string errno_text(int err) {
  switch (err) {
    case ENOENT: return "Programm nicht gefunden";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOEXEC: return "kein ausführbares Programm";
    case ENOTDIR: return "Ordner nicht vorhanden";
    default: return std::strerror(err);
  }
}

// Owns what posix_spawn needs, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Our environment with env's names replaced or added.
std::vector<std::string> child_environment(const Environment& env) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : env) replaced = replaced || n == name;
    if (!replaced) all.emplace_back(entry);
  }
  for (const auto& [n, v] : env) all.push_back(n + "=" + v);
  return all;
}

Started spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& working_dir, const Environment& env = {}) {
  const auto fail = [&](const std::string& why) {
    return Failure{"Programm \"" + program.string() + "\" konnte nicht gestartet werden: " + why + "."};
  };
  if (!working_dir.empty()) {
    struct stat st{};
    if (::stat(working_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail("Arbeitsordner \"" + working_dir.string() + "\" nicht vorhanden");
    }
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
  // The child starts clean whatever our threads block or ignore.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  if (!env.empty()) {
    env_strings = child_environment(env);
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int err = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                              env.empty() ? environ : envp.data());
  if (err != 0) return fail(errno_text(err));
  return Child{pid};
}

// Waits for exactly this child, so children of run_and_wait keep their status.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// What the background reapers know about the children of start(). A child is marked ended
// while it is still a zombie (waitid with WNOWAIT), and only then reaped: as long as it is not
// marked, its pid cannot belong to anybody else, so signalling it under the lock is safe.
struct Children {
  struct Child {
    bool ended = false;
    bool released = false;
    Ended how;
  };
  std::mutex m;
  std::condition_variable changed;
  std::map<int, Child> known;
};

Children& children() {
  static Children* c = new Children;  // outlives the detached reapers at exit
  return *c;
}

void reap_in_background(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  Children& c = children();
  {
    std::lock_guard lock(c.m);
    auto it = c.known.find(pid);
    if (it != c.known.end()) {
      it->second.ended = true;
      it->second.how = {info.si_code != CLD_EXITED, info.si_status};
      if (it->second.released) c.known.erase(it);
    }
    wait_for(pid);
  }
  c.changed.notify_all();
}

}  // namespace

Started start(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& working_dir, const Environment& env) {
  Started started = spawn(program, args, working_dir, env);
  if (!started) return started;
  const pid_t pid = started->pid;
  {
    std::lock_guard lock(children().m);
    children().known[pid] = {};
  }
  try {
    std::thread([pid] { reap_in_background(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: wait here rather than leave a zombie behind.
    reap_in_background(pid);
  }
  return started;
}

std::optional<Ended> wait_for_exit(int pid, std::chrono::milliseconds timeout) {
  Children& c = children();
  std::unique_lock lock(c.m);
  const auto ended = [&] {
    auto it = c.known.find(pid);
    return it == c.known.end() || it->second.ended;
  };
  if (!c.changed.wait_for(lock, timeout, ended)) return std::nullopt;
  auto it = c.known.find(pid);
  if (it == c.known.end()) return std::nullopt;
  return it->second.how;
}

Ended end_child(int pid, std::chrono::milliseconds grace) {
  const auto signal_if_running = [pid](int sig) {
    Children& c = children();
    std::lock_guard lock(c.m);
    auto it = c.known.find(pid);
    // The whole group the child leads: a client script's own children end with it.
    if (it != c.known.end() && !it->second.ended) ::kill(-pid, sig);
  };
  signal_if_running(SIGTERM);
  if (auto e = wait_for_exit(pid, grace)) return *e;
  signal_if_running(SIGKILL);
  for (;;) {
    if (auto e = wait_for_exit(pid, std::chrono::seconds(1))) return *e;
    Children& c = children();
    std::lock_guard lock(c.m);
    if (c.known.find(pid) == c.known.end()) return {true, SIGKILL};
  }
}

void release(int pid) {
  Children& c = children();
  std::lock_guard lock(c.m);
  auto it = c.known.find(pid);
  if (it == c.known.end()) return;
  if (it->second.ended) {
    c.known.erase(it);
  } else {
    it->second.released = true;
  }
}

std::optional<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::filesystem::path& working_dir) {
  const Started started = spawn(program, args, working_dir);
  if (!started) return std::nullopt;
  const int status = wait_for(started->pid);
  if (status < 0 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void end_process_now(int code) {
  // Headless runs report through stdout/stderr: that text must not die in a buffer.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace orvex::process
