// orvex-mail --status and --status --json on a data root with waiting, failed and quarantined
// jobs, while a dispatcher runs on it with a client in hand.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/e2e_support.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Status, AnswersWhileTheServiceRunsAClient) {
  auto server = start_server({"weg@example.org"});
  Root root;
  root.make(server->port(), {"kunde@example.org", "weg@example.org"});
  const fs::path real_cmail = root.set_aside_cmail();
  // With the marker present, a client says it started and then waits until the marker is gone.
  const fs::path marker = root.layout().root / "halten";
  const fs::path started = root.layout().root / "gestartet";
  root.install_script("if [ -e '" + marker.string() + "' ]; then touch '" + started.string() + "'; while [ -e '" +
                      marker.string() + "' ]; do sleep 0.05; done; fi\nexec '" +
                      real_cmail.string() + "' \"$@\"");

  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  demo::write_job(root.layout(), letter_job(2), "weg@example.org|||Zwei|||Text");   // refused: failure
  demo::write_job(root.layout(), letter_job(3), "fremd@example.com|||Drei|||Text");  // quarantine
  const fs::path out = root.layout().root / "service.out";
  const pid_t pid = root.start({"0.1"}, out);  // a round at once, the next after 6 s
  const auto eventually = [&](const std::function<bool()>& done) { return eventually_while_running(pid, done); };
  const fs::path status_file = root.cmail_dir() / "Sendelauf.status";
  ASSERT_TRUE(eventually([&] { return fs::exists(status_file); })) << read_text(out);

  // The next round holds its first client while two jobs wait.
  std::ofstream(marker) << "";
  demo::write_job(root.layout(), letter_job(4), "kunde@example.org|||Vier|||Text");
  demo::write_job(root.layout(), letter_job(5), "kunde@example.org|||Fünf|||Text");
  ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << read_text(out);

  const RunResult text = root.run({"--status"});
  const RunResult json = root.run({"--status", "--json"});
  fs::remove(marker);

  EXPECT_EQ(text.exit_code, 0) << text.output;
  EXPECT_TRUE(has(text.output, "Ausgang: 2 Aufträge")) << text.output;
  EXPECT_TRUE(has(text.output, letter_job(4) + " - wartet")) << text.output;
  EXPECT_TRUE(has(text.output, letter_job(5) + " - wartet")) << text.output;
  EXPECT_TRUE(has(text.output, "Failure-Ordner: 1 Aufträge")) << text.output;
  EXPECT_TRUE(has(text.output, letter_job(2) + " - ")) << text.output;
  EXPECT_TRUE(has(text.output, "Quarantine-Ordner: 1 Aufträge")) << text.output;
  EXPECT_TRUE(has(text.output, "fremd@example.com")) << text.output;
  EXPECT_TRUE(has(text.output, "Letzter Sendelauf ")) << text.output;
  EXPECT_TRUE(has(text.output, "1 gesendet")) << text.output;
  EXPECT_TRUE(has(text.output, "Fehlermail an den Postmaster: beim letzten Sendelauf verschickt")) << text.output;

  ASSERT_EQ(json.exit_code, 0) << json.output;
  const auto j = nlohmann::json::parse(json.output);
  EXPECT_EQ(j["ausgang"].size(), 2u) << json.output;
  EXPECT_EQ(j["ausgang"][0]["zustand"], "wartet");
  ASSERT_EQ(j["failure"].size(), 1u) << json.output;
  EXPECT_EQ(j["failure"][0]["name"], letter_job(2));
  EXPECT_FALSE(j["failure"][0]["grund"].get<std::string>().empty());
  EXPECT_EQ(j["quarantine"][0]["name"], letter_job(3));
  EXPECT_EQ(j["letzter_sendelauf"]["ergebnisse"]["gesendet"], 1) << json.output;
  EXPECT_EQ(j["fehlermail_offen"], true);

  // The dispatcher went on undisturbed: both jobs leave.
  EXPECT_TRUE(eventually([&] { return root.job_places()[letter_job(5)] != std::vector<std::string>{"Ausgang"}; }))
      << read_text(out);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(out);
}

// The connection data hold the SMTP password: a start warns once when others can read them.
TEST(Secrets, AStartWarnsOnceWhenOthersCanReadTheConnectionData) {
  struct Case {
    fs::perms mode;
    int warnings;
  } cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write, 0},
      {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, 0},
      {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, 1},
  };
  for (const Case& c : cases) {
    Root root;
    demo::make_root(root.layout(), demo::Server{}, {}, {});
    const fs::path connection = root.cmail_dir() / "Verbindung.dat";
    EXPECT_EQ(fs::status(connection).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(connection, c.mode);
    const RunResult r = root.run({"--once"});  // an empty outbox
    int n = 0;
    for (auto p = r.output.find("für alle Benutzer lesbar"); p != std::string::npos;
         p = r.output.find("für alle Benutzer lesbar", p + 1))
      ++n;
    // Once on the journal (stderr) and once as the box the headless policy answers.
    EXPECT_EQ(n, 2 * c.warnings) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
}

TEST(Status, RefusesInGermanWithoutAParameterTable) {
  Root root;
  fs::create_directories(root.layout().work);
  const RunResult r = root.run({"--status"});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(has(r.output, "Parametertabelle")) << r.output;
}

}  // namespace
}  // namespace orvex::e2e
