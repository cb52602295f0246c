#include "dispatch/client_run.h"

#include <gtest/gtest.h>

#include "dispatch/invocation.h"
#include "platform/pace/pace.h"
#include "platform/process/process.h"
#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

using testing::World;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kResult = "C:\\XARV\\CMail\\Ausgang\\A_000001_1.result";

// A client script: $1 is the result file as the client sees it.
std::string script(const std::string& body) { return "#!/bin/sh\nres=\"$1\"\n" + body + "\n"; }
const std::string kWrite = "printf '{\"status\": \"accepted\"}' > \"$res.tmp\" && mv \"$res.tmp\" \"$res\"";

const std::string kSending = "printf '{\"status\": \"sending\"}\n                                        ' > \"$res\"";

bool alive(int pid) { return ::kill(pid, 0) == 0; }

// The job's client as the sending pass starts it; $1 is the result file.
std::function<process::Started()> starter(const World& w) {
  return [&w] { return start_client(w.app.cDatver, {w.outbox().string() + "/A_000001_1.result"}, {}); };
}

TEST(ClientRun, WaitsForAClientThatIsStillRunningAndOnlyForIt) {
  struct Case {
    const char* what;
    std::string body;
    double pace;
    std::chrono::milliseconds bound;
    ClientRun::End end;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"answers at once", kWrite, 0, kClientBound, ClientRun::End::Result, ""},
      // Its answer is final before it ends (a slow goodbye to the server): the run does not wait.
      {"answers, then goes on running", "echo $$ > \"$res.pid\"; " + kWrite + "; exec sleep 30", 0, kClientBound,
       ClientRun::End::Result, ""},
      // Past the checks at 5 and 15 s (here passing at once): still running, so still awaited.
      {"answers late, normal pace", "sleep 1; " + kWrite, 1, kClientBound, ClientRun::End::Result, ""},
      {"answers late, fast mode", "sleep 1; " + kWrite, 0, kClientBound, ClientRun::End::Result, ""},
      {"ends without result", "exit 3", 0, kClientBound, ClientRun::End::NoAnswer, "Code 3"},
      // The client's "sending" file is no answer; the final result written over it in place is.
      {"prepared, then answers in place", kSending + "; sleep 0.3; printf '{\"status\": \"accepted\"}' 1<> \"$res\"; truncate -s 22 \"$res\"", 0,
       kClientBound, ClientRun::End::Result, ""},
      {"accepted, result not written", kSending + "; exit 0", 0, kClientBound, ClientRun::End::AcceptedUnrecorded,
       "angenommen (Code 0"},
      {"nothing prepared, nothing sent", "exit 4", 0, kClientBound, ClientRun::End::NotPrepared, "Code 4"},
      {"prepared, then failed without result", kSending + "; exit 1", 0, kClientBound, ClientRun::End::NoAnswer, "Code 1"},
      {"ends by a signal", "kill -KILL $$", 1, kClientBound, ClientRun::End::NoAnswer, "Signal 9"},
      {"runs past the bound", "echo $$ > \"$res.pid\"; sleep 60; " + kWrite, 0, 500ms, ClientRun::End::NoAnswer,
       "wurde beendet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.install_client(script(c.body));
    fs::remove(w.outbox() / "A_000001_1.result");
    set_pace_factor(c.pace);
    set_pace_waiter([](int) {});
    const auto started = std::chrono::steady_clock::now();
    const ClientRun run = run_client(starter(w), kResult, c.bound);
    const auto took = std::chrono::steady_clock::now() - started;
    set_pace_waiter(nullptr);
    set_pace_factor(0);
    EXPECT_EQ(run.end, c.end);
    EXPECT_NE(run.reason.find(c.reason), std::string::npos) << run.reason;
    if (c.end == ClientRun::End::Result) {
      // Blanks left from the prepared file before the client cut it are still JSON.
      EXPECT_EQ(run.text.substr(0, run.text.find_last_not_of(" \n") + 1), "{\"status\": \"accepted\"}");
    }
    if (c.end == ClientRun::End::Result && fs::exists(w.outbox() / "A_000001_1.result.pid")) {
      const int pid = std::stoi(testing::read_bytes(w.outbox() / "A_000001_1.result.pid"));
      EXPECT_TRUE(alive(pid)) << "the answer was taken only once the client had ended";
      ::kill(pid, SIGKILL);
    }
    if (c.bound < kClientBound) {
      // Ended by TERM well before its sleep was over, and reaped.
      EXPECT_LT(took, 30s);
      const int pid = std::stoi(testing::read_bytes(w.outbox() / "A_000001_1.result.pid"));
      EXPECT_FALSE(alive(pid));
    }
    World::settle();
  }
}

// A client of an earlier run that still holds the job's lock: the next run waits for it.
TEST(ClientRun, AClientOfAnEarlierRunIsWaitedForBeforeTheJobIsDecided) {
  struct Case {
    const char* what;
    std::chrono::milliseconds bound;
    bool free;
  };
  for (const Case& c : {Case{"ends within the bound", kClientBound, true}, Case{"still at work at the bound", 100ms, false}}) {
    SCOPED_TRACE(c.what);
    World w;
    const fs::path lock = w.outbox() / "A_000001_1.lock";
    testing::write_bytes(lock, "");
    const auto holder = process::start("/usr/bin/flock", {lock.string(), "sleep", "1"});
    ASSERT_TRUE(holder) << holder.reason();
    // Until the holder has its lock.
    for (int i = 0; i < 500 && ::system(("/usr/bin/flock -n '" + lock.string() + "' true").c_str()) == 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(wait_for_earlier_client("C:\\XARV\\CMail\\Ausgang\\A_000001_1.lock", c.bound), c.free);
    EXPECT_EQ(fs::exists(lock), !c.free);
    EXPECT_TRUE(process::wait_for_exit(holder->pid, 10s));
    process::release(holder->pid);
  }
  World w;
  EXPECT_TRUE(wait_for_earlier_client("C:\\XARV\\CMail\\Ausgang\\B_000002_1.lock")) << "no lock file: nobody";
}

TEST(ClientRun, TheClientHoldsTheJobsLockWhileItRuns) {
  World w;
  const fs::path lock = w.outbox() / "A_000001_1.lock";
  // The client checks from outside whether its lock is held, then answers.
  w.install_client(script("if /usr/bin/flock -n '" + lock.string() + "' true; then echo frei > \"$res.lock-state\"; "
                          "else echo gehalten > \"$res.lock-state\"; fi; " + kWrite));
  const ClientRun run = run_client(starter(w), kResult, kClientBound, "C:\\XARV\\CMail\\Ausgang\\A_000001_1.lock");
  EXPECT_EQ(run.end, ClientRun::End::Result);
  EXPECT_EQ(testing::read_bytes(w.outbox() / "A_000001_1.result.lock-state"), "gehalten\n");
  World::settle();
  EXPECT_FALSE(fs::exists(lock)) << "removed once the client has ended";
}

TEST(ClientRun, AMissingClientIsNotStartedWithItsReason) {
  World w;
  fs::remove(w.data / "CMail" / "cmail.exe");
  const ClientRun run = run_client([&] { return start_client(w.app.cDatver, {}, {}); }, kResult);
  EXPECT_EQ(run.end, ClientRun::End::NotStarted);
  EXPECT_NE(run.reason.find("Programm nicht gefunden"), std::string::npos) << run.reason;
}

}  // namespace
}  // namespace orvex::dispatch
