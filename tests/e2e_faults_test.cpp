// Faults through the real orvex-mail, the real cmail and the real test server: where the job
// ends, how often the customer got the mail, what the log and the postmaster were told.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "testing/e2e_support.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using Places = std::vector<std::string>;

const std::string kJob = "Brief_2024-05-17_004711_1.ausg";
const std::string kCustomer = "kunde@example.org";
const std::string kPostmaster = "postmaster@orvex-mail.de";

struct Fault {
  const char* what;
  std::string job;                                  // file name of the one job
  std::function<void(const Root&)> before;          // before the first round
  std::function<void(const Root&)> between;         // before a second round; none when empty
  int exit_code;                                    // of the first round
  Places place;                                     // where the job ends, below CMail
  int deliveries;                                   // mails the customer got
  std::vector<std::string> arts;                    // ART of the log records
  std::string postmaster;                           // part of the postmaster's mail; empty: none
  std::string output;                               // part of the first round's output
};

// Job mails wait `seconds` before the real client takes them; the error mail goes at once.
std::string slow_client(const fs::path& real_cmail, int seconds) {
  return "for a in \"$@\"; do [ \"$a\" = -results:Fehlermail.result ] && exec \"" + real_cmail.string() +
         "\" \"$@\"; done\nsleep " + std::to_string(seconds) + "\nexec \"" + real_cmail.string() + "\" \"$@\"";
}

int mails_to(const std::vector<Received>& mails, const std::string& rcpt) {
  return static_cast<int>(std::count_if(mails.begin(), mails.end(), [&](const Received& m) {
    return std::find(m.rcpt_tos.begin(), m.rcpt_tos.end(), rcpt) != m.rcpt_tos.end();
  }));
}

TEST(Faults, EachEndsInOnePlaceWithOneDeliveryAndTheRightReports) {
  const std::vector<Fault> faults = {
      {"filing fails, then succeeds the next round", kJob,
       [](const Root& r) {
         fs::create_directories(r.cmail_dir() / "gesendet");
         std::ofstream(r.cmail_dir() / "gesendet" / "004711") << "ein Ordner sollte hier sein";
       },
       [](const Root& r) { fs::remove(r.cmail_dir() / "gesendet" / "004711"); }, 0,
       {"gesendet/004711/Brief"}, 1, {"M"}, "gesendet, aber nicht abgelegt", kJob + ": bleibt im Ausgang - gesendet, aber nicht abgelegt"},
      {"the client answers after 17 seconds", kJob,
       [](const Root& r) {
         r.install_script(slow_client(r.set_aside_cmail(), 17));
       },
       {}, 0, {"gesendet/004711/Brief"}, 1, {"M"}, "", kJob + ": gesendet - " + kCustomer},
      {"the client is missing", kJob, [](const Root& r) { fs::remove(r.cmail_dir() / "cmail.exe"); }, {}, 1,
       {"Ausgang"}, 0, {}, "", "CMail ließ sich nicht starten:"},
      {"a refused job name", "Brief-ohne-Auftragsnummer.ausg", {}, {}, 0, {"Ausgang/quarantine"}, 0, {"Q"},
       "der Name enthält kein \"_\"", "Brief-ohne-Auftragsnummer.ausg: abgelehnt"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    auto server = start_server();
    Root root;
    root.make(server->port(), {kCustomer});
    demo::write_job(root.layout(), f.job, kCustomer + "|||Betreff|||Text");
    if (f.before) f.before(root);

    const RunResult first = root.run({"--once"});
    EXPECT_EQ(first.exit_code, f.exit_code) << first.output;
    EXPECT_TRUE(has(first.output, f.output)) << first.output;
    if (f.between) {
      f.between(root);
      const RunResult second = root.run({"--once"});
      EXPECT_EQ(second.exit_code, 0) << second.output;
    }

    const auto places = root.job_places();
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places.begin()->second, f.place);
    std::vector<std::string> arts;
    for (const auto& row : root.log_rows()) arts.push_back(row.substr(row.find('|') + 1, 1));
    EXPECT_EQ(arts, f.arts);

    const auto mails = received_at_least(*server, f.deliveries + (f.postmaster.empty() ? 0 : 1));
    EXPECT_EQ(mails_to(mails, kCustomer), f.deliveries);
    if (!f.postmaster.empty()) {
      ASSERT_EQ(mails_to(mails, kPostmaster), 1);
      for (const auto& m : mails) {
        if (m.rcpt_tos == Places{kPostmaster}) {
          EXPECT_TRUE(has(m.body, f.postmaster)) << m.body;
        }
      }
    } else {
      EXPECT_EQ(mails_to(mails, kPostmaster), 0);
    }
  }
}

}  // namespace
}  // namespace orvex::e2e
