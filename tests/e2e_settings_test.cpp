// orvex-mail with the machine's settings file (named by ORVEX_CONFIG here, as the package's
// /etc/orvex-mail/orvex-mail.conf): rounds, --status and the mail clients work on the drives it
// names, in its working folder; a line it does not understand stops the start; SIGHUP makes a
// service read it anew without leaving the process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "testing/command.h"
#include "testing/e2e_support.h"
#include "testing/notify_socket.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using Places = std::vector<std::string>;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The settings of the package's file for this data root.
std::string settings_of(const Root& root, const std::string& interval) {
  const auto& l = root.layout();
  return "# wie /etc/orvex-mail/orvex-mail.conf\ninterval = " + interval + "\nalerts = new\ndrives = C=" +
         l.c_drive.string() + ";T=" + l.t_drive.string() + "\nworkdir = " + l.work.string() + "\n";
}

// Runs orvex-mail from "/" with the settings file and nothing else that names the data root.
orvex::testing::Captured run_with(const fs::path& settings, const std::string& args) {
  orvex::testing::Captured r = orvex::testing::capture("cd / && env -u ORVEX_DRIVES ORVEX_CONFIG=" + quoted(settings) +
                                                       " " + quoted(orvex_mail_program()) + " " + args + " 2>&1");
  r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  return r;
}

bool filed(const Root& root, int order) {
  const auto places = root.job_places();
  const auto it = places.find(letter_job(order));
  return it != places.end() && it->second == Places{"gesendet/00471" + std::to_string(order) + "/Brief"};
}

TEST(SettingsFile, GivesDrivesWorkingFolderAndIntervalToARoundToStatusAndToTheClients) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  const fs::path real_cmail = root.set_aside_cmail();
  const fs::path client_drives = root.layout().root / "client-drives";
  root.install_script("printf '%s' \"$ORVEX_DRIVES\" > " + quoted(client_drives) + "\nexec " + quoted(real_cmail) +
                      " \"$@\"");
  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  const fs::path settings = root.layout().root / "orvex-mail.conf";
  std::ofstream(settings) << settings_of(root, "0.5");

  const auto round = run_with(settings, "--headless --once --pace 0");
  EXPECT_EQ(round.status, 0) << round.output;
  EXPECT_TRUE(filed(root, 1)) << round.output;
  EXPECT_TRUE(has(round.output, "orvex-mail " ORVEX_VERSION " gestartet: ")) << round.output;
  EXPECT_TRUE(has(round.output, "Intervall 0.5 min")) << round.output;
  // The client maps the drives as the dispatcher does, though nobody set ORVEX_DRIVES.
  EXPECT_EQ(read_text(client_drives),
            "C=" + root.layout().c_drive.string() + ";T=" + root.layout().t_drive.string());

  const auto status = run_with(settings, "--status");
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_TRUE(has(status.output, "Letzter Sendelauf ")) << status.output;
  // Without the file the same command knows no drives.
  const auto without = run_with("", "--status");
  EXPECT_NE(without.status, 0) << without.output;
}

TEST(SettingsFile, ALineItDoesNotUnderstandStopsTheStartWithFileAndLine) {
  Root root;
  fs::create_directories(root.layout().work);
  const fs::path settings = root.layout().root / "orvex-mail.conf";
  std::ofstream(settings) << "interval = 2\nalerts = manchmal\n";
  const auto refused = run_with(settings, "--headless --once");
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_TRUE(has(refused.output, "Einstellungsdatei " + settings.string() + ", Zeile 2: alerts ist new oder all"))
      << refused.output;
  // Help and version still answer, so that one can find out what to write.
  EXPECT_EQ(run_with(settings, "--version").output, "orvex-mail " ORVEX_VERSION "\n");
  EXPECT_EQ(run_with(settings, "--help").status, 0);

  std::ofstream(settings, std::ios::trunc) << "workdir = " << (root.layout().root / "fehlt").string() << "\n";
  const auto no_folder = run_with(settings, "--headless --once");
  EXPECT_EQ(no_folder.status, 5) << no_folder.output;
  EXPECT_TRUE(has(no_folder.output, "Arbeitsordner " + (root.layout().root / "fehlt").string())) << no_folder.output;
}

int runtime_folders(const fs::path& tmp) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(tmp)) n += e.path().filename().string().rfind("orvex-mail-runtime-", 0) == 0;
  return n;
}

// Set for the next start only.
struct Environment {
  explicit Environment(std::vector<std::pair<std::string, std::string>> vars) : vars_(std::move(vars)) {
    for (const auto& [k, v] : vars_) {
      if (const char* old = std::getenv(k.c_str())) saved_.emplace_back(k, old);
      setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~Environment() {
    for (const auto& [k, v] : vars_) unsetenv(k.c_str());
    for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> vars_, saved_;
};

TEST(SettingsFile, SighupReadsItAnewAndTheServiceStartsAgainInTheSameProcess) {
  // As a system unit starts it: the program makes a private runtime folder for Qt.
  ::unsetenv("XDG_RUNTIME_DIR");
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  const fs::path settings = root.layout().root / "orvex-mail.conf";
  std::ofstream(settings) << settings_of(root, "7");
  const fs::path tmp = root.layout().root / "tmp";
  fs::create_directories(tmp);
  orvex::testing::NotifySocket socket(root.layout().root / "notify");
  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  const fs::path out = root.layout().root / "service.out";
  pid_t pid = -1;
  {
    Environment env({{"ORVEX_CONFIG", settings.string()}, {"NOTIFY_SOCKET", socket.path().string()}, {"TMPDIR", tmp.string()}});
    pid = root.start({}, out);
  }
  std::string seen;
  ASSERT_TRUE(socket.wait_for("READY=1", 60000, &seen)) << seen << read_text(out);
  ASSERT_TRUE(eventually_while_running(pid, [&] { return filed(root, 1); })) << read_text(out);
  EXPECT_EQ(runtime_folders(tmp), 1);

  std::ofstream(settings, std::ios::trunc) << settings_of(root, "9");
  demo::write_job(root.layout(), letter_job(2), "kunde@example.org|||Zwei|||Text");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(socket.wait_for("RELOADING=1", 60000, &seen)) << seen << read_text(out);
  ASSERT_TRUE(socket.wait_for("READY=1", 60000, &seen)) << seen << read_text(out);
  // The started-anew service sends at once, as at any start: it holds the tables again.
  ASSERT_TRUE(eventually_while_running(pid, [&] { return filed(root, 2); })) << read_text(out);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the same process runs on";
  const std::string output = read_text(out);
  EXPECT_TRUE(has(output, "orvex-mail beendet: SIGHUP, Neustart mit neu gelesenen Einstellungen, Exit-Code 0")) << output;
  const auto first = output.find("Intervall 7 min");
  const auto second = output.find("Intervall 9 min");
  EXPECT_NE(first, std::string::npos) << output;
  EXPECT_NE(second, std::string::npos) << output;
  EXPECT_LT(first, second) << output;
  // The first runtime folder went with the first start; the new one is the only one.
  EXPECT_EQ(runtime_folders(tmp), 1);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << read_text(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(out);
  EXPECT_EQ(runtime_folders(tmp), 0);
}

}  // namespace
}  // namespace orvex::e2e
