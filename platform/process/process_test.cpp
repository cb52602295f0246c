/*
 * Tests for starting programs: arguments and environment reach the child without a shell,
 * run_and_wait gives exit codes, runs in a working directory and fails with German reasons,
 * started children are reaped in the background, waiting is bounded, and end_child uses SIGTERM
 * and then SIGKILL. Whatever a background child does is awaited by polling through eventually().
 * /proc shows whether a pid is still there.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <csignal>
#include <future>
#include <thread>

#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace orvex::process {
namespace {

namespace fs = std::filesystem;

using orvex::testing::read_bytes;

// Bounded wait for something a background child does; never a timing assertion.
template <typename Pred>
bool eventually(Pred done) {
  // 1000 tries, 10 ms apart: about 10 s at most, then one last check.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// 'Z' for a zombie, 0 when the process is gone.
char proc_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The state follows the command name in parentheses; rfind is used because the name itself may
  // hold a ')': "123 (sh) Z ..." gives 'Z'.
  const auto paren = line.rfind(')');
  // A line too short for a state counts as gone.
  return paren + 2 < line.size() ? line[paren + 2] : 0;
}

class ProcessTest : public ::testing::Test {
 protected:
  orvex::testing::TempDir tmp_;
  // dir_ refers into tmp_, which is declared first and so built first.
  const fs::path& dir_ = tmp_.path();
};

TEST_F(ProcessTest, ArgumentsReachTheProgramVerbatim) {
  // Quotes, $(), backticks, a pipe, a backslash and a line break: had any shell parsed the
  // argument, one of the INJ files would appear.
  const std::string arg = "-to:\"Max Muster\" <m@x.de>; touch INJ1 $(touch INJ2) `touch INJ3` | 'x' && * \\ \n";
  // The child writes to a temp name and renames, so the file appears whole.
  const std::string script = "printf '%s' \"$1\" > out.tmp && mv out.tmp out";
  // "sh" becomes $0 of the -c script and arg becomes $1.
  const Started s = start("/bin/sh", {"-c", script, "sh", arg}, dir_);
  ASSERT_TRUE(s) << s.reason();
  EXPECT_GT(s->pid, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "out"); }));
  EXPECT_EQ(read_bytes(dir_ / "out"), arg);
  for (const char* f : {"INJ1", "INJ2", "INJ3"}) EXPECT_FALSE(fs::exists(dir_ / f)) << f;
}

TEST_F(ProcessTest, ExtraEnvironmentReachesOnlyTheChildAndReplacesOurValue) {
  ::setenv("ORVEX_PROC_TEST_KEEP", "ours", 1);
  ::setenv("ORVEX_PROC_TEST_SET", "ours", 1);
  // A value with ':', '=', quotes and a byte above 0x7F, passed on as it is.
  const std::string secret = "ge:h=eim \"x\" \xE4";
  const Environment env = {{"ORVEX_PROC_TEST_SET", "child"}, {"ORVEX_PROC_TEST_NEW", secret}};
  const std::string script =
      "printf '%s|%s|%s' \"$ORVEX_PROC_TEST_KEEP\" \"$ORVEX_PROC_TEST_SET\" \"$ORVEX_PROC_TEST_NEW\" > out.tmp"
      " && env | grep -c '^ORVEX_PROC_TEST_SET=' >> out.tmp && mv out.tmp out";
  const Started s = start("/bin/sh", {"-c", script}, dir_, env);
  ASSERT_TRUE(s) << s.reason();
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "out"); }));
  // Replaced, not doubled: with two entries a child may read either one.
  EXPECT_EQ(read_bytes(dir_ / "out"), "ours|child|" + secret + "1\n");
  // Our own environment keeps its values; env applies to the child only.
  EXPECT_STREQ(std::getenv("ORVEX_PROC_TEST_SET"), "ours");
  EXPECT_EQ(std::getenv("ORVEX_PROC_TEST_NEW"), nullptr);
  ::unsetenv("ORVEX_PROC_TEST_KEEP");
  ::unsetenv("ORVEX_PROC_TEST_SET");
}

TEST_F(ProcessTest, RunAndWaitReturnsExitCode) {
  struct Case {
    std::string script;
    std::optional<int> code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 42", 42},
      {"exit 255", 255},
      {"kill -9 $$", std::nullopt},  // died by a signal
      {"read x; exit $?", 1},        // stdin is at end of file, never our terminal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_and_wait("/bin/sh", {"-c", c.script}), c.code) << c.script;
  }
}

TEST_F(ProcessTest, RunsInTheWorkingDirectory) {
  ASSERT_EQ(run_and_wait("/bin/sh", {"-c", "pwd -P > here"}, dir_), 0);
  // pwd -P resolves symbolic links, so the expected path is made canonical too.
  EXPECT_EQ(read_bytes(dir_ / "here"), fs::canonical(dir_).string() + "\n");
}

TEST_F(ProcessTest, UnstartableProgramsGiveGermanReasons) {
  // The file has no execute bit, so the spawn fails with EACCES.
  std::ofstream(dir_ / "not-executable") << "#!/bin/sh\n";
  struct Case {
    fs::path program;
    fs::path working_dir;
    const char* reason;
  } cases[] = {
      {"/nonexistent/cmail.exe", {}, "nicht gefunden"},
      {dir_ / "not-executable", {}, "keine Berechtigung"},
      {"/bin/true", dir_ / "fehlt", "Arbeitsordner"},
  };
  for (const Case& c : cases) {
    const Started s = start(c.program, {"x"}, c.working_dir);
    EXPECT_FALSE(s) << c.program;
    EXPECT_NE(s.reason().find("konnte nicht gestartet werden"), std::string::npos) << s.reason();
    EXPECT_NE(s.reason().find(c.program.string()), std::string::npos) << s.reason();
    EXPECT_NE(s.reason().find(c.reason), std::string::npos) << s.reason();
    // run_and_wait gives nullopt for each of the same failures.
    EXPECT_EQ(run_and_wait(c.program, {}, c.working_dir), std::nullopt) << c.program;
  }
}

TEST_F(ProcessTest, StartedChildrenLeaveNoZombies) {
  std::vector<int> pids;
  for (int i = 0; i < 50; ++i) {
    const Started s = start("/bin/true", {});
    ASSERT_TRUE(s) << s.reason();
    pids.push_back(s->pid);
  }
  // A reaped child leaves /proc; an unreaped one stays there as a zombie.
  const auto all_gone = [&] {
    for (int pid : pids) {
      if (proc_state(pid) != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(eventually(all_gone));
  for (int pid : pids) EXPECT_EQ(proc_state(pid), 0) << "child " << pid;
}

TEST_F(ProcessTest, BackgroundReapingLeavesWaitedStatusAlone) {
  // Background children come and go while we wait for our own.
  auto waits = std::async(std::launch::async, [] {
    std::vector<std::optional<int>> codes;
    // Each background reaper waits only for its own pid, so run_and_wait's waitpid still gets
    // status 7 while other children end.
    for (int i = 0; i < 20; ++i) codes.push_back(run_and_wait("/bin/sh", {"-c", "exit 7"}));
    return codes;
  });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(start("/bin/sh", {"-c", "exit 3"}));
  for (const auto& code : waits.get()) EXPECT_EQ(code, 7);
}

TEST_F(ProcessTest, WaitingIsBoundedAndEndingAlwaysReaps) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    const char* script;
    bool by_signal;
    int code;
  };
  const Case cases[] = {
      {"ends by itself", "exit 4", false, 4},
      {"ends on TERM", "sleep 30 & wait", true, SIGTERM},
      // Ignores TERM: KILL after the grace, its sleeping child ends with its group.
      {"ignores TERM", "trap '' TERM; sleep 30 & wait; sleep 30", true, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Started s = start("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(s) << s.reason();
    // Code 4 is the only case that ends by itself.
    if (c.code == 4) {
      const auto e = wait_for_exit(s->pid, 10s);
      ASSERT_TRUE(e);
      EXPECT_FALSE(e->by_signal);
      EXPECT_EQ(e->code, 4);
    } else {
      EXPECT_FALSE(wait_for_exit(s->pid, 50ms)) << "still running";
      // The 200 ms grace runs out for the case that ignores TERM, so that one ends by SIGKILL.
      const Ended e = end_child(s->pid, 200ms);
      EXPECT_EQ(e.by_signal, c.by_signal);
      EXPECT_EQ(e.code, c.code);
    }
    EXPECT_TRUE(eventually([&] { return proc_state(s->pid) == 0; })) << "reaped";
    // kill(-pid, 0) fails once no member of the group is left, so the "sleep 30" child has ended
    // too.
    EXPECT_TRUE(eventually([&] { return ::kill(-s->pid, 0) != 0; })) << "its group is gone";
    release(s->pid);
  }
  // For an unknown pid the wait predicate holds at once and the lookup misses, so nullopt comes
  // back without waiting out the timeout.
  EXPECT_FALSE(wait_for_exit(999999, 10ms)) << "not a child of ours";
}

TEST_F(ProcessTest, EndProcessNowFlushesOutputAndSkipsExitHandlers) {
  const fs::path out = dir_ / "stdout.txt";
  const fs::path marker = dir_ / "atexit-ran";
  // Static, so the lambda without captures given to atexit can reach it.
  static std::string marker_path;
  marker_path = marker.string();
  // EXPECT_EXIT runs the block in a child process, so end_process_now ends only that child.
  EXPECT_EXIT(
      {
        std::atexit([] { std::ofstream(marker_path) << "x"; });
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
        std::printf("Ende ohne Zeilenumbruch");  // still in the buffer
        end_process_now(3);
      },
      ::testing::ExitedWithCode(3), "");
  // Text without a line break stays in the stdio buffer; it reaches the file only through the
  // flush in end_process_now.
  EXPECT_EQ(read_bytes(out), "Ende ohne Zeilenumbruch");
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace orvex::process
