// orvex-mail --headless as a service: rounds at once and every INTERVAL, SIGTERM ends it after
// the job in hand with the tables closed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "testing/e2e_support.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using Places = std::vector<std::string>;

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(Service, RunsTimedRoundsAndEndsOnSigtermAfterTheJobInHand) {
  // As a system unit starts it: Qt has no runtime folder of its own.
  ::unsetenv("XDG_RUNTIME_DIR");
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org", "zweite@example.org"});
  const fs::path real_cmail = root.set_aside_cmail();
  // With the marker "langsam" present, a client says it started and takes a second and a half.
  const fs::path marker = root.layout().root / "langsam";
  const fs::path started = root.layout().root / "gestartet";
  root.install_script("if [ -e '" + marker.string() + "' ]; then touch '" + started.string() +
                      "'; sleep 1.5; fi\nexec '" + real_cmail.string() + "' \"$@\"");
  const auto filed = [&](int order) {
    const auto places = root.job_places();
    const auto it = places.find(letter_job(order));
    return it != places.end() && it->second == Places{"gesendet/00471" + std::to_string(order) + "/Brief"};
  };

  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  const fs::path out = root.layout().root / "service.out";
  const pid_t pid = root.start({"0.02"}, out);  // a round every 1.2 s
  // Waits for done while the service runs; gives up at once when it ended.
  const auto eventually = [&](const std::function<bool()>& done) { return eventually_while_running(pid, done); };

  ASSERT_TRUE(eventually([&] { return filed(1); })) << "the first round runs at once\n" << read_text(out);
  demo::write_job(root.layout(), letter_job(2), "kunde@example.org|||Zwei|||Text");
  // A multi-address job: the timed round lists it before the overview splits it.
  const std::string split = "Brief_2024-05-17_004715_1.ausg";
  demo::write_job(root.layout(), split, "{kunde@example.org,zweite@example.org}|||Fuenf|||Text");
  ASSERT_TRUE(eventually([&] { return filed(2); })) << "a timed round\n" << read_text(out);
  ASSERT_TRUE(eventually([&] { return count(read_text(out), "Brief_2024-05-17_004715_1-") == 2; })) << read_text(out);
  // The parts went in the round that split the job: the original is not reported as skipped.
  EXPECT_FALSE(has(read_text(out), "übersprungen")) << read_text(out);

  // Two jobs for the next round; SIGTERM while the client of the first one runs.
  std::ofstream(marker) << "";
  demo::write_job(root.layout(), letter_job(3), "kunde@example.org|||Drei|||Text");
  demo::write_job(root.layout(), letter_job(4), "kunde@example.org|||Vier|||Text");
  ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << read_text(out);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string output = read_text(out);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;

  // The job in hand was finished, the next one waits in the outbox.
  EXPECT_TRUE(filed(3)) << output;
  EXPECT_EQ(root.job_places()[letter_job(4)], Places{"Ausgang"});
  const auto rows = root.log_rows();  // dbfread reads the closed table
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(server->stored(), 5);

  // The journal: one line per job and one per round, no panel echo.
  for (int order = 1; order <= 3; ++order)
    EXPECT_EQ(count(output, letter_job(order) + ": gesendet - kunde@example.org"), 1) << output;
  EXPECT_GE(count(output, " Sendelauf: "), 3) << output;
  EXPECT_TRUE(has(output, "- angehalten")) << output;
  EXPECT_FALSE(has(output, "oMle1:")) << output;
  EXPECT_FALSE(has(output, "übersprungen")) << output;

  // An administrator's journal: a start and a stop line, a level word on every line, no noise.
  const auto lines = lines_of(output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().rfind("INFO orvex-mail ", 0), 0u) << lines.front();
  EXPECT_TRUE(has(lines.front(), " gestartet: Datenwurzel " + (root.layout().c_drive / "XARV").string())) << lines.front();
  EXPECT_TRUE(has(lines.front(), ", Intervall 0.02 min, Pace 0")) << lines.front();
  EXPECT_EQ(lines.back(), "INFO orvex-mail beendet: Signal zum Beenden (SIGTERM/SIGINT), Exit-Code 0");
  for (const auto& line : lines) {
    const bool leveled = line.rfind("INFO ", 0) == 0 || line.rfind("HINWEIS ", 0) == 0 ||
                         line.rfind("WARNUNG ", 0) == 0 || line.rfind("FEHLER ", 0) == 0;
    EXPECT_TRUE(leveled) << line;
  }
  EXPECT_FALSE(has(output, "QStandardPaths")) << output;
  EXPECT_FALSE(has(output, "XDG_RUNTIME_DIR")) << output;
}

}  // namespace
}  // namespace orvex::e2e
