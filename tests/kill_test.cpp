// No job is lost when the dispatcher is killed at any moment: SIGKILL at seeded random moments,
// restart, and at the end every job is in exactly one place. ORVEX_KILLS, ORVEX_KILL_SEED and
// ORVEX_KILL_MAX_DELAY_MS change the run (bench/dispatch/kill_long runs a longer one).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <map>
#include <set>
#include <iostream>
#include <thread>

#include "testing/e2e_support.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using Places = std::vector<std::string>;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// The jobs written so far and where each must end.
struct Ledger {
  std::map<std::string, Places> expected;
  int next = 1;
  fs::path whitelist;

  // A batch in the proportions of a working day: mostly plain jobs, a multi-address job,
  // a recipient not on the whitelist, one the server refuses. Its customers join the whitelist
  // as they come ("fremd..." stays out): a long run makes more jobs than a list made beforehand
  // would be sized for.
  void add_batch(const Root& root, int size) {
    std::ofstream allowed(whitelist, std::ios::app);
    for (int i = 0; i < size; ++i, ++next) {
      const std::string k = "k" + std::to_string(next);
      allowed << k << "@example.org,\r\n" << k << "a@example.org,\r\n" << k << "b@example.org,\r\n";
      char order[16];
      std::snprintf(order, sizeof order, "%06d", next);
      const std::string name = std::string("Brief_2024-05-17_") + order + "_1.ausg";
      const std::string sent = std::string("gesendet/") + order + "/Brief";
      const std::string pdf = "|||Betreff " + std::string(order) + "|||Text|||" + demo::form_pdf_winpath();
      if (next % 10 == 3) {
        demo::write_job(root.layout(), name, "{k" + std::to_string(next) + "a@example.org,k" +
                                                 std::to_string(next) + "b@example.org}" + pdf);
        expected[name] = {"Ausgang/Archiv"};
        expected[name.substr(0, name.size() - 5) + "-1.ausg"] = {sent};
        expected[name.substr(0, name.size() - 5) + "-2.ausg"] = {sent};
      } else if (next % 10 == 6) {
        demo::write_job(root.layout(), name, "fremd" + std::to_string(next) + "@example.com" + pdf);
        expected[name] = {"Ausgang/quarantine"};
      } else if (next % 20 == 9) {
        demo::write_job(root.layout(), name, "abgelehnt@example.org" + pdf);
        expected[name] = {"Ausgang/failure"};
      } else {
        demo::write_job(root.layout(), name, "k" + std::to_string(next) + "@example.org" + pdf);
        expected[name] = {sent};
      }
    }
    // A list that could not grow would quarantine the batch and blame the dispatcher.
    EXPECT_TRUE(allowed.flush()) << "whitelist " << whitelist << " not written";
  }
};

int jobs_in_outbox(const Root& root) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(root.outbox())) n += e.path().extension() == ".ausg";
  return n;
}

TEST(Kill, NoJobIsLostOrFiledTwice) {
  const int kills_wanted = env_int("ORVEX_KILLS", 200);
  const unsigned seed = static_cast<unsigned>(env_int("ORVEX_KILL_SEED", 4711));
  const int max_delay_ms = env_int("ORVEX_KILL_MAX_DELAY_MS", 400);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_ms(0, max_delay_ms);

  auto server = start_server({"abgelehnt@example.org"});
  Root root;
  root.make(server->port(), {});
  Ledger ledger;
  ledger.whitelist = root.cmail_dir() / "WhiteList.mad";
  std::ofstream(ledger.whitelist) << "abgelehnt@example.org,\r\n";
  ledger.add_batch(root, 30);
  const fs::path out = root.layout().root / "runs.out";
  int kills = 0, finished = 0;
  while (kills < kills_wanted) {
    // Keep work in the outbox so that kills land in sending, filing and logging.
    if (jobs_in_outbox(root) < 10) ledger.add_batch(root, 20);
    const pid_t pid = root.start({"--once"}, out);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
      ++kills;
    } else {
      ++finished;
      // Ended by itself: a complete round (0) or one that got no answer in time (1).
      ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)
          << "exit " << WEXITSTATUS(status) << "\n" << read_text(out).substr(0, 20000);
    }
  }

  // Run to completion.
  for (int i = 0; i < 10 && jobs_in_outbox(root) > 0; ++i) {
    const RunResult run = root.run();
    ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.output;
  }
  EXPECT_EQ(jobs_in_outbox(root), 0);

  const auto places = root.job_places();
  for (const auto& [name, where] : ledger.expected) {
    auto found = places.find(name);
    EXPECT_TRUE(found != places.end()) << name << " is lost";
    if (found != places.end()) {
      EXPECT_EQ(found->second, where) << name;
    }
  }
  for (const auto& [name, where] : places)
    EXPECT_TRUE(ledger.expected.count(name)) << "unknown job " << name << " in " << where[0];

  // Other dBase readers still read the log, and it holds at most one record per filed job.
  const auto rows = root.log_rows();
  EXPECT_LE(rows.size(), ledger.expected.size());

  // Every customer address belongs to one job: a second mail to it is a mail sent twice.
  // Error mails to the postmaster are not counted.
  std::map<std::string, int> per_recipient;
  for (int n = 1; n <= server->stored(); ++n) {
    const nlohmann::json envelope = server->envelope(n);
    for (const auto& to : envelope["rcpt_tos"]) ++per_recipient[to.get<std::string>()];
  }
  int duplicates = 0, delivered = 0;
  for (const auto& [to, count] : per_recipient) {
    if (to.rfind("postmaster@", 0) == 0) continue;
    ++delivered;
    duplicates += count - 1;
  }
  // A client still at work when its dispatcher died holds the job's lock, and the next run
  // files its result instead of sending again: what remains is a kill in the instant between
  // the server's acceptance and the result file.
  EXPECT_LE(duplicates * 20, std::max(kills, 20)) << duplicates << " mails received more than once";
  std::cout << "kills " << kills << ", runs that ended by themselves " << finished << ", jobs "
            << ledger.expected.size() << ", log records " << rows.size() << ", recipients reached " << delivered
            << ", mails received more than once " << duplicates << ", seed " << seed << "\n";
}

}  // namespace
}  // namespace orvex::e2e
