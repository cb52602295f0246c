// What a round decided, as the administrator reads it afterwards: orvex-mail --status and
// --status --json after real rounds (each round a start of its own, as --once runs are), and
// --once's exit code for each way a round ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "testing/e2e_support.h"
#include "testing/file_bytes.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Error mails are recognised by this address as the first envelope recipient.
constexpr const char* kPostmaster = "postmaster@orvex-mail.de";

struct Status {
  RunResult text;
  json data;
};

// Runs --status twice against the same state. The JSON is parsed without exceptions, so unparsable
// output becomes a discarded value and the later comparisons fail with its dump. Only the JSON
// run's exit code is checked here.
Status status_of(const Root& root) {
  Status s;
  s.text = root.run({"--status"});
  const RunResult j = root.run({"--status", "--json"});
  EXPECT_EQ(j.exit_code, 0) << j.output;
  s.data = json::parse(j.output, nullptr, false);
  return s;
}

// Counts only mails whose first recipient is the postmaster. A mail that lists the postmaster
// later is not counted.
int error_mails(const orvex::testing::TestServer& server) {
  int n = 0;
  for (const Received& r : received(server))
    if (!r.rcpt_tos.empty() && r.rcpt_tos[0] == kPostmaster) ++n;
  return n;
}

// Returns the "grund" of the entry with this name. The fallback text makes a failing has() check
// print a readable reason instead of an empty one.
std::string quarantine_reason(const json& status, const std::string& job) {
  for (const json& j : status["quarantine"])
    if (j["name"] == job) return j["grund"].get<std::string>();
  return "<nicht im Quarantine-Ordner>";
}

// What became of the postmaster's error mail, as --status tells it after the round.
TEST(Outcome, TheErrorMailsRealFateIsWhatStatusSays) {
  struct Case {
    const char* what;
    std::vector<std::string> reject;  // addresses the server refuses
    std::function<void(const Root&)> arrange;
    std::vector<std::string> once;  // the --once runs' extra options, one start each
    int exit_code;                  // of the last run
    const char* fate;               // fehlermail_stand
    const char* says;               // in the text form
    int error_mails;                // the server received in all
    // Runs only before the second and later starts of a case, never before the first.
    std::function<void(const Root&)> between = {};  // before each further start
  };
  // In the third case the second start finds a new, whitelisted job and nothing new in the
  // quarantine. So the server receives only the one error mail from the first start.
  const Case cases[] = {
      {"a quarantined job: the mail goes and is taken", {},
       [](const Root& r) { demo::write_job(r.layout(), letter_job(1), "fremd@example.com|||Eins|||Text"); },
       {"--alerts=all"}, 0, "angenommen", "beim letzten Sendelauf verschickt und vom Mail-Server angenommen", 1},
      {"the server refuses the postmaster", {kPostmaster},
       [](const Root& r) { demo::write_job(r.layout(), letter_job(1), "fremd@example.com|||Eins|||Text"); },
       {"--alerts=all"}, 0, "zurueckgehalten", "beim letzten Sendelauf nicht zugestellt (", 0},
      {"--alerts new, a second start with the same folders: nothing new", {},
       [](const Root& r) { demo::write_job(r.layout(), letter_job(1), "fremd@example.com|||Eins|||Text"); },
       {"--alerts=new", "--alerts=new"}, 0, "nichts_neues", "keine (nichts Neues", 1,
       [](const Root& r) { demo::write_job(r.layout(), letter_job(2), "kunde@example.org|||Zwei|||Text"); }},
      {"no connection data: no mail can go", {},
       [](const Root& r) {
         demo::write_job(r.layout(), letter_job(1), "fremd@example.com|||Eins|||Text");
         // Without Verbindung.dat no mail can go, so the round ends with code 1 and the server
         // receives no error mail at all.
         fs::remove(r.cmail_dir() / "Verbindung.dat");
       },
       {"--alerts=all"}, 1, "unmoeglich", "nicht möglich ohne lesbare Verbindungsdaten", 0},
      {"all sent: no mail is due", {},
       [](const Root& r) { demo::write_job(r.layout(), letter_job(1), "kunde@example.org|||Eins|||Text"); },
       {"--alerts=all"}, 0, "keine", "Fehlermail an den Postmaster: keine", 0},
  };
  // Each case gets a fresh server, which may refuse the listed addresses, and a fresh root. This
  // way no counts or files carry over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = start_server(c.reject);
    Root root;
    root.make(server->port(), {"kunde@example.org"});
    c.arrange(root);
    RunResult last;
    for (std::size_t i = 0; i < c.once.size(); ++i) {
      if (i > 0 && c.between) c.between(root);
      // Each start is its own --once run, and only the last run's result is checked below.
      last = root.run({"--once", c.once[i]});
    }
    EXPECT_EQ(last.exit_code, c.exit_code) << last.output;
    const Status s = status_of(root);
    EXPECT_EQ(s.data["letzter_sendelauf"]["fehlermail_stand"], c.fate) << s.data.dump(1);
    EXPECT_TRUE(has(s.text.output, c.says)) << s.text.output;
    EXPECT_EQ(error_mails(*server), c.error_mails);
    // Only a held-back error mail also sets fehlermail_wartet and must give a non-empty reason.
    if (std::string(c.fate) == "zurueckgehalten") {
      EXPECT_EQ(s.data["fehlermail_wartet"], true);
      EXPECT_FALSE(s.data["letzter_sendelauf"]["fehlermail_grund"].get<std::string>().empty());
    }
  }
}

// Each job in the quarantine says why it is there: the reason it was filed for, not a guess.
TEST(Outcome, EachQuarantineReasonAndTheServersReplyAreShownAsTheRoundDecidedThem) {
  auto server = start_server({"weg@example.org"});
  Root root;
  root.make(server->port(), {"kunde@example.org", "weg@example.org"});
  // 241 letters plus the suffix make a name the round files as too long.
  const std::string long_name = std::string(241, 'F') + "_004711_1.ausg";
  testing::write_bytes(root.layout().root / "aussen.pdf", "GEHEIM");
  // Appending '\0' as a char keeps it inside the std::string, where a string literal would end at
  // it.
  const std::string nul = std::string("kunde@example.org|||Be") + '\0' + "treff|||Text";
  struct Job {
    std::string name, text, reason;
  } jobs[] = {
      {letter_job(1), "fremd@example.com|||Eins|||Text", "nicht in der WhiteList: fremd@example.com"},
      {long_name, "kunde@example.org|||Lang|||Text", "zu lang"},
      {letter_job(2), nul, "Feld Betreff enthält ein NUL-Zeichen"},
      {letter_job(3), "kunde@example.org\r\nfremd@example.com|||Drei|||Text", "Empfänger enthält Steuerzeichen"},
      {letter_job(4), "kunde@example.org|||Vier|||Text|||" + (root.layout().root / "aussen.pdf").string(),
       "liegt außerhalb der zugeordneten Laufwerke"},
  };
  for (const Job& j : jobs) demo::write_job(root.layout(), j.name, j.text);
  demo::write_job(root.layout(), letter_job(5), "weg@example.org|||Fünf|||Text");  // the server refuses it
  const RunResult once = root.run({"--once"});
  EXPECT_EQ(once.exit_code, 0) << once.output;

  const Status s = status_of(root);
  for (const Job& j : jobs)
    EXPECT_TRUE(has(quarantine_reason(s.data, j.name), j.reason)) << j.name.substr(0, 40) << ": "
                                                                   << quarantine_reason(s.data, j.name);
  // Exactly one failure entry is expected: the refused job. The quarantined jobs are not listed
  // there.
  ASSERT_EQ(s.data["failure"].size(), 1u) << s.data.dump(1);
  EXPECT_EQ(s.data["failure"][0]["name"], letter_job(5));
  EXPECT_TRUE(has(s.data["failure"][0]["grund"].get<std::string>(), "550")) << s.data["failure"][0]["grund"];
  // The text form lists each quarantined job as "name - reason".
  EXPECT_TRUE(has(s.text.output, letter_job(3) + " - Empfänger enthält Steuerzeichen")) << s.text.output;

  // The reason lies beside the job, for the operator as much as for --status.
  EXPECT_TRUE(fs::exists(root.outbox() / "quarantine" / "Brief_2024-05-17_004711_1.grund"));
}

TEST(Outcome, ADeferredJobShowsItsTriesAndNextTry) {
  orvex::testing::ServerOptions o;
  o.with_tls().with_auth("demo:geheim").with_dsn().deferring("spaeter@example.org");
  orvex::testing::TestServer server(o);
  Root root;
  root.make(server.port(), {"spaeter@example.org"});
  demo::write_job(root.layout(), letter_job(1), "spaeter@example.org|||Eins|||Text");
  const RunResult once = root.run({"--once"});
  EXPECT_EQ(once.exit_code, 0) << once.output;
  const Status s = status_of(root);
  ASSERT_EQ(s.data["ausgang"].size(), 1u) << s.data.dump(1);
  EXPECT_TRUE(has(s.data["ausgang"][0]["hinweis"].get<std::string>(), "später: Versuch 1, nächster um "))
      << s.data.dump(1);
  // The round's results count the deferred job under "später".
  EXPECT_EQ(s.data["letzter_sendelauf"]["ergebnisse"]["später"], 1) << s.data.dump(1);
}

// --once ends with 0 only when the round got through the outbox; its code comes from the
// round's outcome, whatever the panels say.
TEST(Outcome, OncesExitCodeFollowsHowTheRoundEnded) {
  struct Case {
    const char* what;
    // The port is passed to every arrange, though none of these cases uses it.
    std::function<void(const Root&, int port)> arrange;
    int exit_code;
    const char* end;  // ende_art in the status file
  };
  const Case cases[] = {
      {"worked through", [](const Root&, int) {}, 0, "bearbeitet"},
      {"an empty outbox",
       [](const Root& r, int) { fs::remove(r.outbox() / letter_job(1)); }, 0, "leer"},
      {"no connection data", [](const Root& r, int) { fs::remove(r.cmail_dir() / "Verbindung.dat"); }, 1,
       "keine_verbindungsdaten"},
      {"an unreadable whitelist",
       [](const Root& r, int) {
         fs::remove(r.cmail_dir() / "WhiteList.mad");
         // A FIFO takes the whitelist's name, so the name exists but is no regular file. An ASSERT
         // failing here returns only from this lambda, and the loop goes on to the next case.
         ASSERT_EQ(::mkfifo((r.cmail_dir() / "WhiteList.mad").c_str(), 0600), 0);
       },
       1, "whitelist_unlesbar"},
      {"a server that cannot be reached",
       [](const Root& r, int) {
         // The connection data is written anew, and the test server's port appears nowhere in it.
         // The round is expected to end as keine_verbindung.
         std::ofstream(r.cmail_dir() / "Verbindung.dat") << "127.0.0.1\r\ndemo\r\ngeheim\r\n1\r\n"
                                                          << "absender@example.org\r\nantwort@example.org\r\n";
       },
       1, "keine_verbindung"},
      {"no client", [](const Root& r, int) { fs::remove(r.cmail_dir() / "cmail.exe"); }, 1, "client_startet_nicht"},
      {"a client without an answer", [](const Root& r, int) { r.install_script("exit 1"); }, 1, "keine_rueckmeldung"},
      {"no room for the result", [](const Root& r, int) { r.install_script("exit 4"); }, 1, "datentraeger_voll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = start_server();
    Root root;
    root.make(server->port(), {"kunde@example.org"});
    // Every case starts from one whitelisted job, so only arrange decides how the round ends.
    demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
    c.arrange(root, server->port());
    const RunResult once = root.run({"--once"});
    EXPECT_EQ(once.exit_code, c.exit_code) << once.output;
    const Status s = status_of(root);
    EXPECT_EQ(s.data["letzter_sendelauf"]["ende_art"], c.end) << s.data.dump(1);
  }
}

}  // namespace
}  // namespace orvex::e2e
