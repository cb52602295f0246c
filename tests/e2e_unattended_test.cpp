// A year unattended, through the real orvex-mail, the real cmail and the real test server: a
// full disk under the data root sends no mail twice, stops the round naming the folder and the
// job, and the jobs that waited go once there is room; a mail log table locked by another
// program loses no row, not even one of a job whose name is no UTF-8, and a catch-up killed
// half way puts none in twice; a job is sent only once its writer has finished it; pipes in the
// place of the program's state files never hold the service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "testing/append_lock.h"
#include "testing/e2e_support.h"
#include "testing/file_bytes.h"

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

// The log table's record count as its header has it (other dBase readers count the same).
std::uint32_t table_records(const fs::path& table) {
  const std::string bytes = read_text(table);
  if (bytes.size() < 8) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
                                    static_cast<unsigned char>(bytes[6]) << 16 |
                                    static_cast<unsigned char>(bytes[7]) << 24);
}

// Killed in the middle of putting thousands of waiting records in: the next start puts in only
// the rest, none twice, none lost.
TEST(LockedLog, ACatchUpKilledHalfWayPutsNoRowInTwice) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  ASSERT_EQ(root.run({"--once"}).exit_code, 0);  // makes the log table
  constexpr int kRecords = 1500;
  std::string waiting = "[";
  for (int i = 0; i < kRecords; ++i) {
    char order[8];
    std::snprintf(order, sizeof order, "%06d", i);
    waiting += std::string(i ? "," : "") + "{\"AUFTRNR\":\"" + order +
               "\",\"ART\":\"M\",\"DATUM\":\"17.05.24\",\"ZEIT\":\"10:00:00\",\"FORMULAR\":\"Brief\","
               "\"ADRESSE\":\"kunde@example.org\"}";
  }
  orvex::testing::write_bytes(root.cmail_dir() / "LOG_BREVOR.wartet", waiting + "]");

  const fs::path out = root.layout().root / "killed.out";
  const pid_t pid = root.start({"--once"}, out);
  // Killed once some hundred are in and most still wait.
  ASSERT_TRUE(eventually_while_running(pid, [&] { return table_records(root.log_table()) >= 200; }))
      << read_text(out);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ::waitpid(pid, nullptr, 0);
  const std::uint32_t in_when_killed = table_records(root.log_table());
  ASSERT_LT(in_when_killed, static_cast<std::uint32_t>(kRecords)) << "the catch-up ended before the kill";

  const RunResult rest = root.run({"--once"});
  EXPECT_EQ(rest.exit_code, 0) << rest.output;
  EXPECT_FALSE(fs::exists(root.cmail_dir() / "LOG_BREVOR.wartet")) << rest.output;
  const auto rows = root.log_rows();
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kRecords));
  std::set<std::string> orders;
  for (const std::string& r : rows) orders.insert(r.substr(0, 6));
  EXPECT_EQ(orders.size(), static_cast<std::size_t>(kRecords)) << "every record once";
}

// An older tool writes job names in Windows-1252. With the table locked, its record waits like
// any other and reaches the table; the job is reported as what it is: sent.
TEST(LockedLog, TheRecordOfAJobNamedInWindows1252Waits) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  ASSERT_EQ(root.run({"--once"}).exit_code, 0);
  const std::string name = "F\xF6rm_2024-05-17_004711_1.ausg";
  demo::write_job(root.layout(), name, "kunde@example.org|||Formular|||Text");
  orvex::testing::OutsideLock lock(root.log_table());
  ASSERT_TRUE(lock.held());
  const RunResult locked = root.run({"--once"});
  EXPECT_EQ(locked.exit_code, 0) << locked.output;
  EXPECT_TRUE(has(locked.output, name + ": gesendet - kunde@example.org")) << locked.output;
  EXPECT_TRUE(has(locked.output, "Protokoll wartet: 1 Eintrag")) << locked.output;
  EXPECT_FALSE(has(locked.output, "nicht bearbeitet")) << locked.output;
  EXPECT_EQ(root.job_places()[name], Places{"gesendet/004711/F\xF6rm"});

  lock.release();
  const RunResult freed = root.run({"--once"});
  EXPECT_TRUE(has(freed.output, "Protokoll nachgetragen: 1 Eintrag")) << freed.output;
  const auto rows = root.log_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(has(rows[0], "004711|M|")) << rows[0];
  EXPECT_TRUE(has(rows[0], "F\xC3\xB6rm_2024-05-17")) << rows[0];
}

// The writer holds the job open and pauses mid-file (as the business software did for 20 s): the
// round leaves it, says so once, and the next round sends it whole, attachment and all, and files
// exactly what was sent.
TEST(Writer, AJobHeldOpenMidFileWaitsAndGoesWhole) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde07@example.org"});
  const std::string name = "Rechnung_2024-05-17_390001_1.ausg";
  const fs::path file = root.outbox() / name;
  const std::string head = "kunde07@example.org|||Rechnung 390001 f\xFCr M\xFCller [S0001]|||Sehr geehrte Damen";
  const std::string rest = " und Herren,\r\nanbei die Rechnung.|||" + demo::form_pdf_winpath();
  // Not inherited by the programs this test starts: only the writer holds it.
  const int writer = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  {
    // Where the system shows no writer (no lease on this file system), only the settle time helps.
    const int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool visible = ::fcntl(probe, F_SETLEASE, F_RDLCK) != 0;
    ::close(probe);
    if (!visible) {
      ::close(writer);
      GTEST_SKIP() << "this file system shows no writer through a lease";
    }
  }
  // Caught mid-file is no news: it waits.
  const RunResult paused = root.run({"--once"});
  EXPECT_EQ(paused.exit_code, 0) << paused.output;
  EXPECT_EQ(root.job_places()[name], Places{"Ausgang"}) << paused.output;
  EXPECT_TRUE(has(paused.output, "1 wartet, 0 Probleme")) << paused.output;
  // Still open at the next round: reported, once.
  const RunResult still = root.run({"--once"});
  EXPECT_EQ(root.job_places()[name], Places{"Ausgang"}) << still.output;
  EXPECT_TRUE(has(still.output, name + ": wartet - wird noch geschrieben (ein Programm hält die Datei offen)"))
      << still.output;
  const RunResult again = root.run({"--once"});
  EXPECT_FALSE(has(again.output, "wird noch geschrieben")) << again.output;
  EXPECT_TRUE(has(again.output, "1 wartet, 0 Probleme")) << again.output;

  ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(writer);
  const RunResult whole = root.run({"--once"});
  EXPECT_EQ(whole.exit_code, 0) << whole.output;
  EXPECT_EQ(root.job_places()[name], Places{"gesendet/390001/Rechnung"}) << whole.output;
  EXPECT_EQ(read_text(root.cmail_dir() / "gesendet" / "390001" / "Rechnung" / name), head + rest);

  // One mail to the customer, whole; one to the postmaster, when a second round found it open.
  const auto mails = received_at_least(*server, 2);
  std::vector<Received> customer, postmaster;
  for (const Received& m : mails) (m.rcpt_tos == std::vector<std::string>{"kunde07@example.org"} ? customer : postmaster).push_back(m);
  ASSERT_EQ(customer.size(), 1u);
  EXPECT_TRUE(has(customer[0].body, "Sehr geehrte Damen und Herren,")) << customer[0].body;
  EXPECT_EQ(customer[0].attachments, std::vector<std::string>{"Sterbefall.pdf"});
  ASSERT_EQ(postmaster.size(), 1u);
  EXPECT_TRUE(has(postmaster[0].body, name + " - wird noch geschrieben")) << postmaster[0].body;
}

// A writer that closes the file between its pieces, each pause shorter than the settle time:
// no round takes it before the last piece, whenever the round comes.
TEST(Writer, AJobWrittenInPiecesIsNeverSentHalf) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde07@example.org"});
  orvex::testing::write_bytes(root.cmail_dir() / "Wiederholung.dat", "schreibruhe_sekunden = 3\r\n");
  const std::string name = "Rechnung_2024-05-17_390002_1.ausg";
  const fs::path file = root.outbox() / name;
  const std::vector<std::string> pieces = {"kunde07@example.org|||Rechnung 390002|||Sehr geehrte Damen",
                                           " und Herren,\r\nanbei", " die Rechnung.|||" + demo::form_pdf_winpath()};
  std::string whole_text;
  for (const std::string& p : pieces) whole_text += p;
  orvex::testing::write_bytes(file, pieces[0]);
  std::thread writer([&] {
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::ofstream(file, std::ios::app | std::ios::binary) << pieces[i];
    }
  });
  const RunResult during = root.run({"--once"});
  writer.join();
  EXPECT_EQ(during.exit_code, 0) << during.output;
  const RunResult after = root.run({"--once"});
  EXPECT_EQ(after.exit_code, 0) << after.output;
  EXPECT_EQ(root.job_places()[name], Places{"gesendet/390002/Rechnung"}) << during.output << after.output;
  EXPECT_EQ(read_text(root.cmail_dir() / "gesendet" / "390002" / "Rechnung" / name), whole_text);
  std::vector<Received> customer;
  for (const Received& m : received(*server))
    if (m.rcpt_tos == std::vector<std::string>{"kunde07@example.org"}) customer.push_back(m);
  ASSERT_EQ(customer.size(), 1u);
  EXPECT_TRUE(has(customer[0].body, "Sehr geehrte Damen und Herren,")) << customer[0].body;
  EXPECT_EQ(customer[0].attachments, std::vector<std::string>{"Sterbefall.pdf"});
}

// The business software replaced a job with a multi-address job after the round had listed the
// outbox: it is not quarantined as an address "{a,b}" but split and sent by the next round.
TEST(Writer, AJobReplacedByAMultiAddressJobMidRoundIsSplitNotQuarantined) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org", "zwei@example.org", "drei@example.org"});
  const fs::path real_cmail = root.set_aside_cmail();
  const fs::path second = root.outbox() / letter_job(2);
  // While the first job's mail goes out, the second job is written anew with two addresses.
  root.install_script("if [[ \" $* \" == *-to:kunde@example.org* ]]; then\n"
                      "  printf '{zwei@example.org,drei@example.org}|||Sammel|||Text' > '" + second.string() + ".neu'\n"
                      "  mv '" + second.string() + ".neu' '" + second.string() + "'\n"
                      "fi\nexec '" + real_cmail.string() + "' \"$@\"");
  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  demo::write_job(root.layout(), letter_job(2), "kunde@example.org|||Zwei (alt)|||Text");
  const RunResult first = root.run({"--once"});
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(root.job_places()[letter_job(2)], Places{"Ausgang"}) << first.output;
  EXPECT_FALSE(has(first.output, "nicht in der WhiteList")) << first.output;

  const RunResult next = root.run({"--once"});
  EXPECT_EQ(next.exit_code, 0) << next.output;
  const auto places = root.job_places();
  EXPECT_EQ(places.at(letter_job(2)), Places{"Ausgang/Archiv"}) << next.output;
  for (const char* part : {"Brief_2024-05-17_004712_1-1.ausg", "Brief_2024-05-17_004712_1-2.ausg"})
    EXPECT_EQ(places.at(part), Places{"gesendet/004712/Brief"}) << part << "\n" << next.output;
  std::multiset<std::string> customers;
  for (const Received& m : received(*server))
    for (const std::string& to : m.rcpt_tos)
      if (to.rfind("postmaster@", 0) != 0) customers.insert(to);
  EXPECT_EQ(customers, (std::multiset<std::string>{"drei@example.org", "kunde@example.org", "zwei@example.org"}));
}

// Pipes where the program keeps its state, and one named like a job's result file: the service
// sends what it can, quarantines that one job, and SIGTERM ends it.
TEST(StateFiles, PipesInTheirPlaceNeverHoldTheService) {
  ::unsetenv("XDG_RUNTIME_DIR");
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  for (const char* file : {"Wiederholung.dat", "LOG_BREVOR.wartet", "Fehlermail.wartet", "Fehlermail.stand"})
    ASSERT_EQ(::mkfifo((root.cmail_dir() / file).c_str(), 0600), 0) << file;
  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  demo::write_job(root.layout(), letter_job(2), "kunde@example.org|||Zwei|||Text");
  ASSERT_EQ(::mkfifo((root.outbox() / "Brief_2024-05-17_004712_1.result").c_str(), 0600), 0);
  const fs::path out = root.layout().root / "service.out";
  const pid_t pid = root.start({"0.02"}, out);
  ASSERT_TRUE(eventually_while_running(pid, [&] {
    auto places = root.job_places();
    return places[letter_job(1)] == Places{"gesendet/004711/Brief"} &&
           places[letter_job(2)] == Places{"Ausgang/quarantine"};
  })) << read_text(out);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = -1;
  for (int i = 0; i < 3000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  ASSERT_TRUE(WIFEXITED(status)) << "SIGTERM did not end the service\n" << read_text(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(out);
  EXPECT_TRUE(has(read_text(out), "Ergebnisdatei eine Pipe")) << read_text(out);
}

}  // namespace
}  // namespace orvex::e2e
