// A year unattended, through the real orvex-mail, the real cmail and the real test server: a
// full disk under the data root sends no mail twice, stops the round naming the folder and the
// job, and the jobs that waited go once there is room; a mail log table locked by another
// program loses no row.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testing/append_lock.h"
#include "testing/e2e_support.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using Places = std::vector<std::string>;

int with_subject(const std::vector<Received>& mails, const std::string& subject) {
  return static_cast<int>(std::count_if(mails.begin(), mails.end(), [&](const Received& m) { return m.subject == subject; }));
}

// A small file system of its own for drive C (the data root lives there).
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=96m,mode=755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(LockedLog, EveryOutcomeReachesTheTableInOrderOnceTheLockIsGone) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  ASSERT_EQ(root.run({"--once"}).exit_code, 0);  // the first start makes the log table
  const auto rows_before = root.log_rows().size();
  for (int n = 1; n <= 3; ++n) demo::write_job(root.layout(), letter_job(n), "kunde@example.org|||Betreff " + std::to_string(n) + "|||Text");

  orvex::testing::OutsideLock lock(root.log_table());
  ASSERT_TRUE(lock.held());
  const RunResult locked = root.run({"--once"});
  EXPECT_EQ(locked.exit_code, 0) << locked.output;
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(root.job_places()[letter_job(n)], Places{"gesendet/00471" + std::to_string(n) + "/Brief"});
  EXPECT_TRUE(has(locked.output, "Protokoll wartet: 3 Einträge")) << locked.output;
  EXPECT_TRUE(fs::exists(root.cmail_dir() / "LOG_BREVOR.wartet"));

  // Still locked: the next round keeps them (and says so), it does not drop them.
  const RunResult still = root.run({"--once"});
  EXPECT_TRUE(has(still.output, "Protokoll wartet: 3 Einträge")) << still.output;

  lock.release();
  const RunResult freed = root.run({"--once"});
  EXPECT_EQ(freed.exit_code, 0) << freed.output;
  EXPECT_TRUE(has(freed.output, "Protokoll nachgetragen: 3 Einträge")) << freed.output;
  EXPECT_FALSE(fs::exists(root.cmail_dir() / "LOG_BREVOR.wartet"));
  const auto rows = root.log_rows();
  ASSERT_EQ(rows.size(), rows_before + 3) << "none lost, none twice";
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(has(rows[rows_before + static_cast<std::size_t>(n) - 1], "00471" + std::to_string(n) + "|M|")) << rows[rows_before + n - 1];
  EXPECT_EQ(with_subject(received(*server), "Betreff 1"), 1);
}

TEST(DiskFull, NoMailTwiceTheRoundStopsNamingTheFolderAndTheJobsWaitForRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system for the data root";
  auto server = start_server();
  Root root;
  SmallDisk disk(root.layout().c_drive);
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here (no CAP_SYS_ADMIN)";
  root.make(server->port(), {"kunde@example.org"});
  const fs::path real_cmail = root.set_aside_cmail();
  const fs::path filler = root.layout().c_drive / "filler";
  const fs::path filled = root.layout().root / "filled";
  // The first job mail's client: once its result file is there (prepared before the mail goes
  // out), the disk fills up to the last byte while the mail is being sent. The client writes
  // under a name of its own that takes the expected one only after the disk is full: on a busy
  // machine the program could otherwise see the answer and start the next job before dd ends.
  const std::string outbox = root.outbox().string();
  root.install_script("real='" + real_cmail.string() + "'\n" +
                      "if [ ! -e '" + filled.string() + "' ] && [[ \" $* \" != *Fehlermail* ]]; then\n"
                      "  touch '" + filled.string() + "'\n"
                      "  args=(); for a in \"$@\"; do case \"$a\" in -results:*) args+=(\"$a.real\");; *) args+=(\"$a\");; esac; done\n"
                      "  \"$real\" \"${args[@]}\" & pid=$!\n"
                      "  for i in $(seq 1 1000); do ls '" + outbox + "'/*.result.real >/dev/null 2>&1 && break; sleep 0.01; done\n"
                      "  dd if=/dev/zero of='" + filler.string() + "' bs=64k 2>/dev/null\n"
                      "  wait $pid; code=$?\n"
                      "  for f in '" + outbox + "'/*.result.real; do mv \"$f\" \"${f%.real}\"; done\n"
                      "  exit $code\n"
                      "fi\n"
                      "exec \"$real\" \"$@\"");
  for (int n = 1; n <= 3; ++n) demo::write_job(root.layout(), letter_job(n), "kunde@example.org|||Betreff " + std::to_string(n) + "|||Text");

  const RunResult full = root.run();
  EXPECT_EQ(full.exit_code, 1) << full.output;
  // The mail in hand went out once and is filed; the round stopped at the next one.
  EXPECT_EQ(root.job_places()[letter_job(1)], Places{"gesendet/004711/Brief"}) << full.output;
  EXPECT_EQ(root.job_places()[letter_job(2)], Places{"Ausgang"}) << full.output;
  EXPECT_EQ(root.job_places()[letter_job(3)], Places{"Ausgang"}) << full.output;
  const std::string folder = (root.layout().c_drive / "XARV").string();
  EXPECT_TRUE(has(full.output, "Kein Platz auf dem Datenträger unter " + folder)) << full.output;
  EXPECT_TRUE(has(full.output, letter_job(2) + ": bleibt im Ausgang - nicht gesendet: der Mail-Client konnte seine "
                               "Ergebnisdatei nicht anlegen (Code 4)")) << full.output;
  EXPECT_FALSE(has(full.output, "Keine Rückmeldung vom Mail-Server")) << full.output;
  // The postmaster hears the cause with the job's name (the error mail's result file is not on
  // the full disk).
  const auto after_full = received_at_least(*server, 2);
  EXPECT_EQ(with_subject(after_full, "Betreff 1"), 1);
  EXPECT_EQ(with_subject(after_full, "Betreff 2"), 0);
  const auto alert = std::find_if(after_full.begin(), after_full.end(),
                                  [](const Received& m) { return has(m.subject, "F E H L E R"); });
  ASSERT_NE(alert, after_full.end());
  EXPECT_TRUE(has(alert->body, "Kein Platz auf dem Datenträger unter " + folder)) << alert->body;
  EXPECT_TRUE(has(alert->body, letter_job(2))) << alert->body;

  // Room again: the waiting jobs go, the filed one never again.
  fs::remove(filler);
  const RunResult room = root.run();
  EXPECT_EQ(room.exit_code, 0) << room.output;
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(root.job_places()[letter_job(n)], Places{"gesendet/00471" + std::to_string(n) + "/Brief"});
  const auto all = received_at_least(*server, 4);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(with_subject(all, "Betreff " + std::to_string(n)), 1) << n;
  // One log row per mail, none lost, none twice.
  const auto rows = root.log_rows();
  EXPECT_EQ(rows.size(), 3u);
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const std::string& r) { return has(r, "00471" + std::to_string(n)); }), 1) << n;
}

}  // namespace
}  // namespace orvex::e2e
