// The whole dispatcher against Debian's Postfix as submission server (STARTTLS, AUTH through
// Cyrus sasldb, rate limits, temporary refusals, strict settings), each case with a Postfix of
// its own on 127.0.0.1 that delivers nowhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "dispatch/deferral.h"
#include "testing/command.h"
#include "testing/e2e_support.h"
#include "testing/postfix_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using orvex::testing::PostfixOptions;
using orvex::testing::PostfixServer;

const std::string kPostmaster = "postmaster@orvex-mail.de";

int count(const std::vector<std::string>& all, const std::string& one) {
  return static_cast<int>(std::count(all.begin(), all.end(), one));
}

std::string job_name(int n) { return "Brief_2024-05-17_0047" + std::to_string(10 + n) + "_1.ausg"; }
std::string stem(const std::string& job) { return job.substr(0, job.size() - 5); }

// A reply a rule gives one address at RCPT ("451 4.7.1 ...", "550 ...").
std::string rule(const std::vector<std::pair<std::string, std::string>>& answers) {
  std::string map = "smtpd_recipient_restrictions = check_recipient_access inline:{";
  for (const auto& [address, reply] : answers) map += " { " + address + " = " + reply + " }";
  return map + " }";
}

struct World {
  PostfixServer postfix;
  Root root;
  std::vector<std::string> jobs;

  // Jobs to the given addresses (all on the whitelist) and a login of user:password.
  World(const PostfixOptions& options, const std::vector<std::string>& to, const std::string& password = "geheim")
      : World(options, to, to, password) {}
  // The same with a whitelist of its own. With the wrapper listener the mails go there, TLS
  // from the first byte.
  World(const PostfixOptions& options, const std::vector<std::string>& to, const std::vector<std::string>& whitelist,
        const std::string& password = "geheim")
      : postfix(options) {
    demo::Server s;
    s.port = options.tls_wrapper ? postfix.wrapper_port() : postfix.port();
    s.password = password;
    demo::make_root(root.layout(), s, whitelist, {});
    for (std::size_t i = 0; i < to.size(); ++i) {
      jobs.push_back(job_name(static_cast<int>(i) + 1));
      demo::write_job(root.layout(), jobs.back(), to[i] + "|||Brief " + std::to_string(i + 1) + "|||Text");
    }
    root.install_cmail();
    if (options.tls_wrapper) std::ofstream(root.cmail_dir() / "cmail.conf", std::ios::app) << "tls = implicit\n";
  }
  fs::path wait_file(const std::string& job) const { return root.outbox() / (stem(job) + ".wait"); }
  fs::path kept_error_mail() const { return root.cmail_dir() / "Fehlermail.wartet"; }
  std::string place(const std::string& job) const {
    const auto all = root.job_places();
    const auto p = all.find(job);
    return p == all.end() || p->second.size() != 1 ? "?" : p->second.front();
  }
  // Postfix hands a mail on a moment after it took it.
  std::vector<std::string> delivered_at_least(int n) const {
    postfix.wait_for_log([&](const std::string&) { return static_cast<int>(postfix.delivered().size()) >= n; });
    return postfix.delivered();
  }
  void set_next_try_past(const std::string& job, std::int64_t first_ago = 0) const {
    auto state = dispatch::read_wait(root.cmail_dir().string() + "/Ausgang/" + stem(job) + ".wait");
    ASSERT_TRUE(state) << job;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    state->next = now - 1;
    if (first_ago > 0) state->first = now - first_ago;
    std::ofstream(wait_file(job), std::ios::binary) << dispatch::wait_text(*state);
  }
};

class WithPostfix : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = PostfixServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(WithPostfix, A451AtRcptWaitsTheOthersGoAndItIsSentOnceAfterTheBackOff) {
  PostfixOptions o;
  o.main_cf = {rule({{"warte@example.org", "451 4.7.1 Bitte spaeter"}})};
  World w(o, {"anna@example.org", "warte@example.org", "bernd@example.org"});

  RunResult run = w.root.run();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(w.place(w.jobs[0]), "gesendet/004711/Brief");
  EXPECT_EQ(w.place(w.jobs[1]), "Ausgang") << run.output;
  EXPECT_EQ(w.place(w.jobs[2]), "gesendet/004713/Brief");
  EXPECT_TRUE(has(run.output, w.jobs[1] + " - später (Versuch 1, nächster um ")) << run.output;
  EXPECT_TRUE(has(run.output, "vorübergehend abgewiesen, neuer Versuch um")) << run.output;
  EXPECT_TRUE(has(run.output, "451 4.7.1")) << "the server's reply verbatim\n" << run.output;
  EXPECT_TRUE(fs::exists(w.wait_file(w.jobs[1])));
  for (const std::string& row : w.root.log_rows()) EXPECT_FALSE(has(row, "|F|")) << row;

  // Before the back-off is over the next round leaves it alone and does not report it again.
  const std::string refused = "<warte@example.org>: Recipient address rejected: Bitte spaeter";
  ASSERT_TRUE(w.postfix.wait_for_log([&](const std::string& log) { return has(log, refused); }));
  EXPECT_EQ(count(w.delivered_at_least(3), kPostmaster), 1) << "reported once, when it was first deferred";
  run = w.root.run();
  EXPECT_TRUE(has(run.output, w.jobs[1] + " - später (Versuch 1, nächster um ")) << run.output;
  EXPECT_FALSE(has(run.output, "vorübergehend abgewiesen")) << run.output;
  EXPECT_EQ(w.postfix.count_in_log(refused), 1);
  EXPECT_EQ(w.postfix.count_in_log("]: connect from"), 2)
      << "the three jobs on one login, the error mail on its own, nothing in round two";

  // The rule is gone and the wait is over: it goes, once, and its wait file with it.
  w.postfix.configure({"smtpd_recipient_restrictions ="});
  w.set_next_try_past(w.jobs[1]);
  run = w.root.run();
  EXPECT_EQ(w.place(w.jobs[1]), "gesendet/004712/Brief") << run.output;
  EXPECT_FALSE(fs::exists(w.wait_file(w.jobs[1])));
  const auto to = w.delivered_at_least(4);
  EXPECT_EQ(count(to, "warte@example.org"), 1);
  EXPECT_EQ(count(to, "anna@example.org"), 1);
  EXPECT_EQ(count(to, "bernd@example.org"), 1);
}

// With one connection per mail the limit stops the round; the round's shared login never meets it.
TEST_F(WithPostfix, AConnectionRateLimitFailsNoJob) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one login for the round" : "session = no");
    PostfixOptions o;
    o.main_cf = {"smtpd_client_connection_rate_limit = 3"};
    std::vector<std::string> to;
    for (int i = 1; i <= 6; ++i) to.push_back("kunde" + std::to_string(i) + "@example.org");
    World w(o, to);
    if (!shared) std::ofstream(w.root.cmail_dir() / "cmail.conf", std::ios::app) << "session = no\n";

    const RunResult run = w.root.run();
    int sent = 0, waiting = 0;
    for (const std::string& job : w.jobs) {
      const std::string where = w.place(job);
      if (where == "Ausgang") {
        ++waiting;
        EXPECT_FALSE(fs::exists(w.wait_file(job))) << job << ": untried, so no back-off";
      } else {
        EXPECT_EQ(where.rfind("gesendet/", 0), 0u) << job << " in " << where << "\n" << run.output;
        ++sent;
      }
    }
    for (const std::string& row : w.root.log_rows()) EXPECT_FALSE(has(row, "|F|")) << row;
    if (shared) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_EQ(sent, 6) << run.output;
      EXPECT_EQ(count(w.delivered_at_least(6), kPostmaster), 0);
      continue;
    }
    EXPECT_EQ(run.exit_code, 1) << "the round stopped at the limit\n" << run.output;
    EXPECT_EQ(sent, 3) << run.output;
    EXPECT_EQ(waiting, 3);
    EXPECT_TRUE(has(run.output, "421")) << run.output;
    EXPECT_TRUE(has(run.output, "alle folgenden Aufträge warten ungesendet")) << run.output;
    // The error mail met the same limit: it is kept, and the operator hears so.
    EXPECT_TRUE(has(run.output, "Die Fehlermeldung an " + kPostmaster + " wurde nicht zugestellt")) << run.output;
    EXPECT_TRUE(fs::exists(w.kept_error_mail()));
    const auto delivered = w.delivered_at_least(3);
    EXPECT_EQ(delivered.size(), 3u);
  }
}

// The mails of a round go through one login, each to its own recipient, once.
TEST_F(WithPostfix, ARoundOfFiftyJobsLogsInOnce) {
  std::vector<std::string> to;
  for (int i = 1; i <= 50; ++i) to.push_back("kunde" + std::to_string(i) + "@example.org");
  World w({}, to);

  const RunResult run = w.root.run();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  for (const std::string& job : w.jobs) EXPECT_EQ(w.place(job).rfind("gesendet/", 0), 0u) << job;
  const auto delivered = w.delivered_at_least(50);
  EXPECT_EQ(delivered.size(), 50u);
  for (const std::string& address : to) EXPECT_EQ(count(delivered, address), 1) << address;
  // The keeper says goodbye once the dispatcher has ended.
  ASSERT_TRUE(w.postfix.wait_for_log([&](const std::string&) { return w.postfix.sessions().ended >= 1; }));
  EXPECT_EQ(w.postfix.sessions().logins, 1) << w.postfix.log();
  EXPECT_EQ(w.postfix.count_in_log("]: connect from"), 1) << w.postfix.log();
}

// Between two mails the server ends the idle session, or its smtpd dies: the next mail goes on a
// fresh login, and no mail is lost or sent twice.
TEST_F(WithPostfix, ASessionLostBetweenMailsCostsNoMailAndSendsNoneTwice) {
  struct Case {
    const char* name;
    std::vector<std::string> main_cf;
    bool kill;
  };
  const Case cases[] = {{"the server ends the idle session", {"smtpd_timeout = 1s"}, false},
                        // Postfix pauses a service whose process died; not for a minute here.
                        {"its smtpd is killed", {"service_throttle_time = 1s"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostfixOptions o;
    o.main_cf = c.main_cf;
    PostfixServer postfix(o);
    orvex::testing::TempDir dir;
    // As the dispatcher starts it, named by this test as the dispatcher.
    auto send = [&](int i) {
      const std::string n = std::to_string(i);
      const auto said = orvex::testing::capture(
          "CMAIL_PARENT_PID=" + std::to_string(::getpid()) + " CMAIL_SESSION_DIR=" + (dir / "s").string() +
          " CMAIL_PASSWORD=geheim " + cmail_program().string() + " -host:demo@127.0.0.1:" +
          std::to_string(postfix.port()) + " -starttls -to:kunde" + n + "@example.org -from:versand@orvex-mail.de" +
          " -subject:Brief" + n + " -body:Text -cafile:" + orvex::testing::test_ca().ca_cert.string() +
          " -results:" + (dir / (n + ".result")).string() + " 2>&1");
      EXPECT_TRUE(has(read_text(dir / (n + ".result")), "\"status\": \"accepted\"")) << n << ": " << said.output;
    };
    for (int i = 1; i <= 3; ++i) send(i);
    if (c.kill) {
      EXPECT_EQ(postfix.end_sessions(), 1);
    } else {
      ASSERT_TRUE(postfix.wait_for_log([](const std::string& log) { return has(log, "timeout after"); }));
    }
    for (int i = 4; i <= 6; ++i) send(i);

    const auto delivered = postfix.wait_for_log([&](const std::string&) { return postfix.delivered().size() >= 6; });
    EXPECT_TRUE(delivered);
    for (int i = 1; i <= 6; ++i)
      EXPECT_EQ(count(postfix.delivered(), "kunde" + std::to_string(i) + "@example.org"), 1) << i;
    EXPECT_EQ(postfix.count_in_log("]: connect from"), 2) << postfix.log();
  }
}

TEST_F(WithPostfix, AWrongPasswordCostsOneLoginAndEveryJobWaits) {
  World w({}, {"anna@example.org", "bernd@example.org", "carla@example.org", "dora@example.org"}, "falsch");

  const RunResult run = w.root.run();
  EXPECT_EQ(run.exit_code, 1) << run.output;
  for (const std::string& job : w.jobs) {
    EXPECT_EQ(w.place(job), "Ausgang") << job;
    EXPECT_FALSE(fs::exists(w.wait_file(job))) << job;
  }
  EXPECT_TRUE(w.root.log_rows().empty());
  EXPECT_TRUE(has(run.output, "Der Mail-Server weist die Anmeldung ab (535")) << run.output;
  EXPECT_TRUE(has(run.output, "CMail\\Verbindung.dat")) << run.output;
  // One for the first job, one for the error mail, which goes through the same server.
  w.postfix.wait_for_log([&](const std::string&) { return w.postfix.failed_logins() >= 2; });
  EXPECT_EQ(w.postfix.failed_logins(), 2) << w.postfix.log();
  EXPECT_TRUE(fs::exists(w.kept_error_mail())) << "the error mail was refused too";
}

TEST_F(WithPostfix, PastTheMaximumAgeTheJobFailsIsLoggedFAndThePostmasterHears) {
  PostfixOptions o;
  o.main_cf = {rule({{"warte@example.org", "451 4.7.1 Bitte spaeter"}})};
  World w(o, {"warte@example.org"});
  RunResult run = w.root.run();
  ASSERT_EQ(w.place(w.jobs[0]), "Ausgang") << run.output;
  // Four days since the first try, and due.
  w.set_next_try_past(w.jobs[0], 4 * 24 * 3600);

  run = w.root.run();
  EXPECT_EQ(w.place(w.jobs[0]), "Ausgang/failure") << run.output;
  EXPECT_FALSE(fs::exists(w.wait_file(w.jobs[0])));
  EXPECT_TRUE(has(run.output, "Zustellung nach 2 Versuchen aufgegeben: ")) << run.output;
  const auto rows = w.root.log_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(has(rows[0], "|F|")) << rows[0];
  const std::string result = read_text(w.root.outbox() / "failure" / (stem(w.jobs[0]) + ".result"));
  EXPECT_TRUE(has(result, "\"status\": \"failure\"")) << result;
  // Once when it was first deferred, once now.
  EXPECT_EQ(count(w.delivered_at_least(2), kPostmaster), 2);
}

TEST_F(WithPostfix, ARefusedErrorMailIsReportedKeptAndSentAtTheNextRound) {
  PostfixOptions o;
  o.main_cf = {rule({{"weg@example.org", "550 5.1.1 Unbekannt"}, {kPostmaster, "451 4.7.1 Postfach voll"}})};
  World w(o, {"weg@example.org"});

  RunResult run = w.root.run();
  EXPECT_EQ(w.place(w.jobs[0]), "Ausgang/failure") << run.output;
  EXPECT_TRUE(has(run.output, "Die Fehlermeldung an " + kPostmaster + " wurde nicht zugestellt")) << run.output;
  EXPECT_TRUE(has(run.output, "451 4.7.1 <" + kPostmaster + ">: Recipient address rejected: Postfach voll"))
      << run.output;
  EXPECT_TRUE(has(run.output, "im nächsten Sendelauf erneut gesendet")) << run.output;
  ASSERT_TRUE(fs::exists(w.kept_error_mail()));

  w.postfix.configure({"smtpd_recipient_restrictions ="});
  run = w.root.run();
  EXPECT_FALSE(fs::exists(w.kept_error_mail())) << run.output;
  EXPECT_EQ(count(w.delivered_at_least(1), kPostmaster), 1);
}

// Addresses offices really have, through the whole dispatcher: umlaut domains on the whitelist
// in either form, umlauts in the name with and without SMTPUTF8, and a port of TLS from the
// first byte (as 465) with a good and a wrong certificate. Job files and whitelist are
// Windows-1252, as the business software writes them.
TEST_F(WithPostfix, UmlautAddressesAndTlsFromTheFirstByte) {
  const std::string u_label = "info@b\xE4" "ckerei-m\xFC" "ller.de";
  const std::string a_label = "info@xn--bckerei-mller-bfb28a.de";
  const std::string juergen = "j\xFC" "rgen@example.org";
  const std::string invalid = "kunde@-b\xE4" "ckerei.de";
  struct Case {
    const char* name;
    PostfixOptions options;
    std::vector<std::string> to, whitelist;
    std::vector<std::string> places;     // of the jobs, in order
    std::vector<std::string> delivered;  // as Postfix logs the envelope
    std::string said;                    // in the round's output
  };
  PostfixOptions utf8_off, utf8_on, wrapper, wrapper_elsewhere;
  utf8_off.main_cf = {"smtputf8_enable = no"};
  utf8_on.main_cf = {"smtputf8_enable = yes"};
  wrapper.tls_wrapper = wrapper_elsewhere.tls_wrapper = true;
  wrapper.main_cf = {"smtpd_tls_loglevel = 1"};
  wrapper_elsewhere.main_cf = {"smtpd_tls_cert_file = " + orvex::testing::test_ca().elsewhere.cert.string(),
                               "smtpd_tls_key_file = " + orvex::testing::test_ca().elsewhere.key.string()};
  const Case cases[] = {
      {"umlaut domain: on the list as written, the job in A-labels, and the other way round", utf8_off,
       {a_label, "Info@B\xC4" "ckerei-M\xDC" "ller.de"}, {u_label, "Post@XN--STRAE-OQA.DE", invalid},
       {"gesendet/004711/Brief", "gesendet/004712/Brief"}, {a_label, a_label},
       "der Eintrag \"kunde@-b\xC3\xA4" "ckerei.de\" ist keine zustellbare Adresse"},
      {"umlauts in the name, the server offers SMTPUTF8", utf8_on, {juergen}, {juergen}, {"gesendet/004711/Brief"},
       {"j\xC3\xBC" "rgen@example.org"}, ""},
      {"umlauts in the name, the server does not offer SMTPUTF8: that job fails, the next goes", utf8_off,
       {juergen, "anna@example.org"}, {juergen, "anna@example.org"}, {"Ausgang/failure", "gesendet/004712/Brief"},
       {"anna@example.org"}, "Der Mail-Server nimmt keine Adressen mit Umlauten im Namen an (SMTPUTF8)"},
      {"TLS from the first byte", wrapper, {u_label}, {u_label}, {"gesendet/004711/Brief"}, {a_label}, ""},
      {"TLS from the first byte, certificate for another name: the round stops", wrapper_elsewhere,
       {"anna@example.org", "bernd@example.org"}, {"anna@example.org", "bernd@example.org"}, {"Ausgang", "Ausgang"},
       {}, "nicht vertrauenswürdig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.options, c.to, c.whitelist);
    const RunResult run = w.root.run();
    for (std::size_t i = 0; i < c.places.size(); ++i) EXPECT_EQ(w.place(w.jobs[i]), c.places[i]) << run.output;
    if (!c.said.empty()) {
      EXPECT_TRUE(has(run.output, c.said)) << run.output;
    }
    // The error mail of a round with a failure goes to the postmaster as well.
    std::vector<std::string> delivered = w.delivered_at_least(static_cast<int>(c.delivered.size()));
    delivered.erase(std::remove(delivered.begin(), delivered.end(), kPostmaster), delivered.end());
    EXPECT_EQ(delivered, c.delivered) << w.postfix.log();
    // Postfix saw no byte beyond ASCII where SMTPUTF8 was not agreed.
    if (c.options.main_cf == utf8_off.main_cf) {
      EXPECT_FALSE(has(w.postfix.log(), "\xC3")) << w.postfix.log();
    }
    if (c.options.tls_wrapper && !c.delivered.empty()) {
      // No STARTTLS was asked for: the connection was TLS from its start.
      EXPECT_TRUE(has(w.postfix.log(), "TLS connection established from")) << w.postfix.log();
      EXPECT_FALSE(has(w.postfix.log(), "starttls=")) << w.postfix.log();
    }
  }
}

// Settings a strict provider uses; every mail must still go.
TEST_F(WithPostfix, AStrictServerTakesEveryMail) {
  struct Case {
    const char* name;
    std::vector<std::string> main_cf;
  };
  const Case cases[] = {
      {"EHLO name checked and enforced",
       {"smtpd_helo_required = yes", "smtpd_delay_reject = no",
        "smtpd_helo_restrictions = reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname"}},
      {"strict protocol",
       {"smtpd_forbid_bare_newline = reject", "smtpd_forbid_bare_newline_exclusions =",
        "smtpd_forbid_unauth_pipelining = yes", "strict_rfc821_envelopes = yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostfixOptions o;
    o.main_cf = c.main_cf;
    World w(o, {"anna@example.org", "bernd@example.org"});
    const RunResult run = w.root.run();
    EXPECT_EQ(w.place(w.jobs[0]), "gesendet/004711/Brief") << run.output << w.postfix.log();
    EXPECT_EQ(w.place(w.jobs[1]), "gesendet/004712/Brief") << run.output;
    EXPECT_EQ(w.delivered_at_least(2).size(), 2u);
    EXPECT_FALSE(has(w.postfix.log(), "reject:")) << w.postfix.log();
    EXPECT_FALSE(has(w.postfix.log(), "warning: non-SMTP command")) << w.postfix.log();
  }
}

}  // namespace
}  // namespace orvex::e2e
