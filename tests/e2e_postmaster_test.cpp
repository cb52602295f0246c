// What the postmaster and the administrator receive, through the real orvex-mail, cmail and
// test server: an outage of several rounds costs counts in one report, not a report per round
// nested in the next; a report that goes late says so and when it was made; the journal has one
// levelled line per fact; a killed start leaves no runtime folder behind for good.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testing/e2e_support.h"
#include "testing/file_bytes.h"
#include "testing/ports.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using Places = std::vector<std::string>;
const std::string kPostmaster = "postmaster@orvex-mail.de";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

bool levelled(const std::string& line) {
  for (const char* word : {"INFO ", "HINWEIS ", "WARNUNG ", "FEHLER "})
    if (line.rfind(word, 0) == 0) return true;
  return false;
}

// The port line of the connection data: an outage is a server nobody answers at.
void set_port(const Root& root, int port) {
  const fs::path file = root.cmail_dir() / "Verbindung.dat";
  std::vector<std::string> lines;
  std::string text = read_text(file);
  for (std::size_t start = 0, end; start < text.size(); start = end + 2) {
    end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  lines.at(3) = std::to_string(port);
  text.clear();
  for (const std::string& l : lines) text += l + "\r\n";
  orvex::testing::write_bytes(file, text);
}

std::vector<Received> to_postmaster(const std::vector<Received>& mails) {
  std::vector<Received> pm;
  for (const Received& m : mails)
    if (std::find(m.rcpt_tos.begin(), m.rcpt_tos.end(), kPostmaster) != m.rcpt_tos.end()) pm.push_back(m);
  return pm;
}

// The server is down for five rounds with one job waiting, then back. The kept report does not
// grow with the rounds, the journal says each round's facts once, each on a levelled line, and
// the postmaster gets one mail after the recovery: the problem once, with its count and times.
TEST(Outage, SeveralRoundsCostOneShortReportAfterTheRecovery) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  set_port(root, orvex::testing::free_port());
  const fs::path kept = root.cmail_dir() / "Fehlermail.wartet";

  std::uintmax_t first_size = 0;
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RunResult down = root.run({"--once"});
    EXPECT_EQ(down.exit_code, 1) << down.output;
    const auto lines = lines_of(down.output);
    for (const std::string& line : lines) EXPECT_TRUE(levelled(line)) << line << "\n" << down.output;
    // Start, the job waits, the postmaster was not reached, the round broke off, stop.
    EXPECT_EQ(lines.size(), 5u) << down.output;
    EXPECT_EQ(count(down.output, "Connection refused"), 2) << "the error mail's and the round's\n" << down.output;
    EXPECT_FALSE(has(down.output, "cmail:")) << "the client leaves the outcome to the dispatcher\n" << down.output;
    EXPECT_TRUE(has(down.output, letter_job(1) + ": wartet - Verbindung zum Mail-Server gescheitert")) << down.output;
    ASSERT_TRUE(fs::exists(kept));
    if (round == 1) first_size = fs::file_size(kept);
  }
  EXPECT_LT(fs::file_size(kept), first_size + 200) << "a count more, not a report more";

  set_port(root, server->port());
  const RunResult up = root.run({"--once"});
  EXPECT_EQ(up.exit_code, 0) << up.output;
  EXPECT_EQ(root.job_places()[letter_job(1)], Places{"gesendet/004711/Brief"});
  EXPECT_FALSE(fs::exists(kept)) << up.output;
  const auto mails = received_at_least(*server, 2);
  EXPECT_EQ(mails.size(), 2u);
  const auto pm = to_postmaster(mails);
  ASSERT_EQ(pm.size(), 1u);
  EXPECT_EQ(pm[0].subject.rfind("F E H L E R - Meldung von Brevor (Meldung vom ", 0), 0u) << pm[0].subject;
  const std::string& body = pm[0].body;
  EXPECT_EQ(body.rfind("Frühere Meldung vom ", 0), 0u) << body;
  EXPECT_EQ(count(body, "Frühere Meldung"), 1) << body;
  EXPECT_EQ(count(body, "Der Mail-Server ist nicht erreichbar"), 2) << "once in the list, once in the last report\n"
                                                                    << body;
  EXPECT_TRUE(has(body, "(5-mal, zuerst ")) << body;
  EXPECT_LT(body.size(), 6000u) << body;
}

// The round broke off (the client could not be started) and the postmaster's mail could not go
// either. Sent in a later round, after the job it names went out, it says that it is earlier news
// and when it was made.
TEST(Outage, AReportSentLateSaysItIsEarlierNewsWithItsTime) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  const fs::path aside = root.set_aside_cmail();
  const RunResult broken = root.run({"--once"});
  EXPECT_EQ(broken.exit_code, 1) << broken.output;
  ASSERT_TRUE(fs::exists(root.cmail_dir() / "Fehlermail.wartet")) << broken.output;
  EXPECT_FALSE(has(broken.output, "Probleme beim Senden!")) << "the window's text only with --verbose\n"
                                                            << broken.output;
  for (const std::string& line : lines_of(broken.output)) EXPECT_TRUE(levelled(line)) << line;

  fs::rename(aside, root.cmail_dir() / "cmail.exe");
  const RunResult later = root.run({"--once"});
  EXPECT_EQ(later.exit_code, 0) << later.output;
  EXPECT_EQ(root.job_places()[letter_job(1)], Places{"gesendet/004711/Brief"});
  const auto pm = to_postmaster(received_at_least(*server, 2));
  ASSERT_EQ(pm.size(), 1u);
  EXPECT_EQ(pm[0].subject.rfind("F E H L E R - Meldung von CMail (Meldung vom ", 0), 0u) << pm[0].subject;
  EXPECT_EQ(pm[0].body.rfind("Frühere Meldung vom ", 0), 0u) << pm[0].body;
  EXPECT_TRUE(has(pm[0].body, "CMail ließ sich nicht starten")) << pm[0].body;
}

// A start killed with SIGKILL cannot remove its runtime folder; the next start does.
TEST(RuntimeFolder, AKilledStartsFolderIsRemovedByTheNext) {
  ::unsetenv("XDG_RUNTIME_DIR");
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  const fs::path out = root.layout().root / "service.out";
  const pid_t pid = root.start({"0.02"}, out);
  std::string folder;
  // The folder is held open (and locked) by the start that made it.
  ASSERT_TRUE(eventually_while_running(pid, [&] {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      const fs::path target = fs::read_symlink(fd.path(), ec);
      if (!ec && target.filename().string().rfind("orvex-mail-runtime-", 0) == 0) folder = target.string();
    }
    return !folder.empty() && has(read_text(out), "gestartet");
  })) << read_text(out);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ::waitpid(pid, nullptr, 0);
  ASSERT_NE(fs::path(folder).filename().string().rfind("orvex-mail-runtime-", 0), std::string::npos) << folder;
  ASSERT_TRUE(fs::is_directory(folder));

  const RunResult next = root.run({"--once"});
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_FALSE(fs::exists(folder)) << folder;
}

}  // namespace
}  // namespace orvex::e2e
