#include "dispatch/job_settle.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = JobSettle::State;

// Whether the file system here grants a read lease at all (overlay file systems may not).
bool lease_possible(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  const bool ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

class Settle : public ::testing::Test {
 protected:
  testing::DataRoot root;
  const std::string outbox = "C:\\XARV\\CMail\\Ausgang\\";

  void job(const std::string& name, const std::string& text, std::chrono::seconds age = 0s) {
    root.job(name, text);
    if (age > 0s) fs::last_write_time(root.outbox() / name, fs::file_time_type::clock::now() - age);
  }
  std::vector<files::DirEntry> listing() { return files::list(outbox + "*.ausg"); }
};

// An old job is taken at once; a fresh one only after it stayed the same for the settle time;
// one that changed meanwhile, one that came after the listing and one dated ahead of the clock
// that keeps changing are not complete in this round.
TEST_F(Settle, OnlyJobsLeftAloneForTheSettleTimeAreComplete) {
  job("Alt_000001_1.ausg", "a@b.de|||alt", 60s);
  job("Ruhig_000002_1.ausg", "a@b.de|||ruhig");
  job("Wachsend_000003_1.ausg", "a@b.de|||Sehr geehrte");
  job("Zukunft_000004_1.ausg", "a@b.de|||zukunft");
  fs::last_write_time(root.outbox() / "Zukunft_000004_1.ausg", fs::file_time_type::clock::now() + 3600s);

  std::thread writer([&] {
    std::this_thread::sleep_for(150ms);
    std::ofstream(root.outbox() / "Wachsend_000003_1.ausg", std::ios::app) << " Damen und Herren";
  });
  JobSettle settle;
  const auto started = std::chrono::steady_clock::now();
  settle.watch(outbox, listing(), 600ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  writer.join();
  EXPECT_GE(waited, 550ms);
  EXPECT_LT(waited, 5s);
  job("Neu_000005_1.ausg", "a@b.de|||neu");

  EXPECT_EQ(settle.state(outbox, "Alt_000001_1.ausg"), State::Complete);
  EXPECT_EQ(settle.state(outbox, "Ruhig_000002_1.ausg"), State::Complete);
  EXPECT_EQ(settle.state(outbox, "Wachsend_000003_1.ausg"), State::Changing);
  EXPECT_EQ(settle.state(outbox, "Zukunft_000004_1.ausg"), State::Complete);
  EXPECT_EQ(settle.state(outbox, "Neu_000005_1.ausg"), State::Late);
  settle.ours(outbox, "Neu_000005_1.ausg");
  EXPECT_EQ(settle.state(outbox, "Neu_000005_1.ausg"), State::Complete) << "a part the round wrote itself";

  // Changed after it was found complete.
  std::ofstream(root.outbox() / "Alt_000001_1.ausg", std::ios::app) << "|||mehr";
  EXPECT_EQ(settle.state(outbox, "Alt_000001_1.ausg"), State::Changing);
  // Gone: nothing is half, the pass finds it gone.
  fs::remove(root.outbox() / "Ruhig_000002_1.ausg");
  EXPECT_EQ(settle.state(outbox, "Ruhig_000002_1.ausg"), State::Complete);
}

TEST_F(Settle, NothingToWaitForWhenEveryJobIsOld) {
  job("Alt_000001_1.ausg", "a@b.de|||alt", 60s);
  JobSettle settle;
  const auto started = std::chrono::steady_clock::now();
  settle.watch(outbox, listing(), 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(settle.state(outbox, "Alt_000001_1.ausg"), State::Complete);
}

// A writer that holds the file open and pauses: size and time stay, but it is not complete.
TEST_F(Settle, AJobHeldOpenForWritingIsNotComplete) {
  job("Offen_000001_1.ausg", "a@b.de|||Sehr geehrte", 60s);
  if (!lease_possible(root.outbox() / "Offen_000001_1.ausg"))
    GTEST_SKIP() << "this file system grants no leases: a writer cannot be seen here";
  JobSettle settle;
  settle.watch(outbox, listing(), 0ms);
  {
    std::ofstream writer(root.outbox() / "Offen_000001_1.ausg", std::ios::app);
    ASSERT_TRUE(writer.is_open());
    EXPECT_EQ(settle.state(outbox, "Offen_000001_1.ausg"), State::Held);
    // Read by another program meanwhile is no reason to wait.
    std::ifstream reader(root.outbox() / "Offen_000001_1.ausg");
  }
  EXPECT_EQ(settle.state(outbox, "Offen_000001_1.ausg"), State::Complete);
}

// Found incomplete by one round is no news; by the next one too, it is reported, and never again.
TEST_F(Settle, AJobThatStaysIncompleteIsReportedOnce) {
  std::vector<bool> told;
  JobSettle::Seen seen;
  for (int round = 0; round < 4; ++round) {
    job("Halb_000001_1.ausg", "a@b.de|||halb", 60s);
    JobSettle settle;
    settle.seen_before(seen);
    settle.watch(outbox, listing(), 0ms);
    told.push_back(settle.tell("Halb_000001_1.ausg"));
    seen = settle.seen();
  }
  EXPECT_EQ(told, (std::vector<bool>{false, true, false, false}));

  // Complete at last: forgotten, so that a later job of that name starts afresh.
  JobSettle done;
  done.seen_before(seen);
  done.watch(outbox, listing(), 0ms);
  EXPECT_TRUE(done.seen().incomplete.empty());
  EXPECT_TRUE(done.seen().reported.empty());
}

}  // namespace
}  // namespace orvex::dispatch
