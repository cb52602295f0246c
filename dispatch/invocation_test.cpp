#include "dispatch/invocation.h"

#include "dispatch/client_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/pace/pace.h"
#include "testing/send_world.h"

#ifdef CMAIL_EXECUTABLE
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/files/files.h"
#include "testing/command.h"
#include "testing/hostile_server.h"
#include "testing/parsed_mail.h"
#include "testing/test_ca.h"
#include "testing/test_server.h"
#endif

namespace orvex::dispatch {
namespace {

using testing::World;
using testing::write_bytes;
namespace fs = std::filesystem;

Connection conn() {
  Connection c;
  c.cSend_Host = "mail.example.com";
  c.cSend_User = "u";
  c.cSend_PW = "p:w";
  c.cSend_Port = "587";
  c.cSend_From = "from@x.de";
  c.cSend_Back = "back@x.de";
  return c;
}

struct TextCase {
  const char* what;
  bool error_mail;
  MailValues mail;
  std::string expected;
};

TEST(ArgumentText, IsRenderedExactlyWithItsQuotes) {
  const std::string host = "-host:u:p:w@mail.example.com:587 -starttls";
  const std::vector<TextCase> cases = {
      {"job mail", false,
       {"kunde@example.com", "Rechnung \"Mai\"", "Zeile 1\r\nZeile 2", "C:\\XARV\\PDF\\a.pdf",
        "C:\\XARV\\CMail\\Ausgang\\a_004711_1.result"},
       host + " -to:kunde@example.com -from:from@x.de -reply-to:back@x.de \"-subject:Rechnung \"Mai\"\" " +
           "\"-body:Zeile 1\r\nZeile 2\" -a:C:\\XARV\\PDF\\a.pdf -dsn:SFD -mdn " +
           "\"-results:C:\\XARV\\CMail\\Ausgang\\a_004711_1.result\""},
      {"job mail, empty fields", false,
       {"k@x.de", "", "", "", "C:\\r.result"},
       host + " -to:k@x.de -from:from@x.de -reply-to:back@x.de \"-subject:\" \"-body:\" -a: -dsn:SFD -mdn " +
           "\"-results:C:\\r.result\""},
      {"error mail", true,
       {"pm@x.de", "F E H L E R \"x\"", "A C H T U N G :\r\nzweite Zeile", "", "Fehlermail.result"},
       host + " -to:pm@x.de -from:from@x.de -reply-to:from@x.de -subject:\"F E H L E R \"x\"\" " +
           "-body:\"A C H T U N G :\r\nzweite Zeile\" -dsn:SFD -mdn -results:\"Fehlermail.result\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(tc.error_mail ? error_mail_text(conn(), tc.mail) : job_mail_text(conn(), tc.mail), tc.expected);
  }
}

TEST(ArgumentVector, KeepsEveryValueInsideItsOwnOptionAndMapsPaths) {
  World w;
  write_bytes(w.c / "PDF" / "Form A.pdf", "%PDF");
  const MailValues mail{"kunde@example.com", "Betreff \" -to:evil@x", "\"-to:evil@x\"\r\nZeile 2",
                        "c:\\pdf\\FORM A.PDF", "C:\\XARV\\CMail\\Ausgang\\a_004711_1.result"};
  const std::vector<std::string> expected = {
      "-host:u@mail.example.com:587",
      "-starttls",
      "-to:kunde@example.com",
      "-from:from@x.de",
      "-reply-to:back@x.de",
      "-subject:Betreff \" -to:evil@x",
      "-body:\"-to:evil@x\"\r\nZeile 2",
      "-a:" + (w.c / "PDF" / "Form A.pdf").string(),
      "-dsn:SFD",
      "-mdn",
      "-results:" + (w.data / "CMail" / "Ausgang" / "a_004711_1.result").string(),
  };
  EXPECT_EQ(job_mail_argv(conn(), mail), expected);
}

TEST(ArgumentVector, ErrorMailHasNoAttachmentAndAnswersToTheSender) {
  World w;
  const MailValues mail{"pm@x.de", "F E H L E R", "A\r\nB", "", "Fehlermail.result"};
  const std::vector<std::string> expected = {
      "-host:u@mail.example.com:587", "-starttls", "-to:pm@x.de", "-from:from@x.de", "-reply-to:from@x.de",
      "-subject:F E H L E R", "-body:A\r\nB", "-dsn:SFD", "-mdn",
      "-results:Fehlermail.result",  // the client runs in our working directory
  };
  EXPECT_EQ(error_mail_argv(conn(), mail), expected);
}

// The password never goes on the command line, which every local user can read; it goes into
// the client's environment, in 1252 like every value.
TEST(ArgumentVector, ThePasswordGoesToTheClientIn1252ButNeverIntoItsEnvironment) {
  World w;
  Connection c = conn();
  c.cSend_User = "büro";
  c.cSend_PW = "pässwort";
  for (const auto& argv : {error_mail_argv(c, {"pm@x.de", "s", "b", "", "Fehlermail.result"}),
                           job_mail_argv(c, {"k@x.de", "s", "b", "", "C:\\r.result"})}) {
    EXPECT_EQ(argv[0], "-host:b\xfcro@mail.example.com:587");
    for (const auto& a : argv) EXPECT_EQ(a.find("\xe4sswort"), std::string::npos) << a;
  }
  // Only a job mail's client is tied to us: an error mail is never sent again. Its lines in the
  // journal are named as a job's are.
  const process::Environment job = {{"CMAIL_PARENT_PID", std::to_string(::getpid())}};
  EXPECT_EQ(job_mail_environment(c), job);
  EXPECT_EQ(error_mail_environment(c), (process::Environment{{"CMAIL_LOG_PREFIX", "Fehlermail"}}));
  EXPECT_EQ(client_password(c), "p\xe4sswort");
}

// Paths keep their bytes: the result file is named after the job as it lies in the outbox; an
// attachment field (1252) names a UTF-8 file from Windows, or the very bytes an old tool wrote.
TEST(ArgumentVector, PathsOnDiskKeepTheirBytes) {
  World w;
  write_bytes(w.c / "PDF" / "B\xC3\xA4r.pdf", "%PDF");  // UTF-8 name
  write_bytes(w.c / "PDF" / "F\xF6rm.pdf", "%PDF");      // 1252 name
  struct Case {
    std::string field;
    fs::path expected;
  };
  const Case cases[] = {
      {"C:\\PDF\\B\xE4r.pdf", w.c / "PDF" / "B\xC3\xA4r.pdf"},
      {"C:\\PDF\\F\xF6rm.pdf", w.c / "PDF" / "F\xF6rm.pdf"},
      {"C:\\PDF\\fehlt\xE4.pdf", w.c / "PDF" / "fehlt\xC3\xA4.pdf"},  // missing: the client reports it
  };
  for (const Case& c : cases) {
    const auto argv = job_mail_argv(conn(), {"k@x.de", "s", "b", c.field, "C:\\XARV\\CMail\\Ausgang\\F\xF6rm_1.result"});
    EXPECT_EQ(argv[7], "-a:" + c.expected.string()) << c.field;
    EXPECT_EQ(argv[10], "-results:" + (w.outbox() / "F\xF6rm_1.result").string());
  }
}

TEST(ClientPath, AnUnmappablePathIsHandedOnAsItStands) {
  World w;
  EXPECT_EQ(client_path("Q:\\nirgends\\a.pdf"), "Q:\\nirgends\\a.pdf");
  EXPECT_EQ(client_path("C:\\XARV\\CMAIL\\neu.result"), (w.data / "CMail" / "neu.result").string());
}

TEST(StartClient, StartsTheProgramBelowTheDataRootWithTheVector) {
  World w;
  const std::vector<std::string> argv = {"-to:a@b.de", "-body:mit \"Quote\" und\r\nZeile", "-results:x.result"};
  ASSERT_TRUE(start_client(w.app.cDatver, argv, {}));
  // The result lands in the working directory, named as given.
  const auto result = wait_for_result("x.result");
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->find("\"status\": \"accepted\""), std::string::npos);
  ASSERT_EQ(w.calls().size(), 1u);
  EXPECT_EQ(w.calls()[0], argv);
  EXPECT_TRUE(fs::exists(w.work / "x.result"));
}

TEST(StartClient, AMissingClientIsReportedNotThrown) {
  World w;
  fs::remove(w.data / "CMail" / "cmail.exe");
  const auto started = start_client(w.app.cDatver, {"-to:a@b.de"}, {});
  EXPECT_FALSE(started);
  EXPECT_FALSE(started.reason().empty());
}

// The real waits go through the pace waiter; recording them makes the checks visible.
class ResultWait : public ::testing::Test {
 protected:
  World w;
  std::vector<int> waits;
  fs::path file = w.outbox() / "a_004711_1.result";
  const std::string winpath = "C:\\XARV\\CMail\\Ausgang\\a_004711_1.result";

  void record(int appear_on_call) {
    set_pace_waiter([this, appear_on_call](int ms) {
      waits.push_back(ms);
      if (static_cast<int>(waits.size()) == appear_on_call) write_bytes(file, "{\"status\": \"failure\"}");
    });
  }
  void TearDown() override {
    set_pace_waiter(nullptr);
    set_pace_factor(0);
  }
};

TEST_F(ResultWait, NormalPaceChecksAfterFiveAndAfterFifteenSeconds) {
  set_pace_factor(1);
  struct Case {
    int appear_on_call;  // 0 = already there, 99 = never
    bool found;
    std::vector<int> waits;
  };
  for (const Case& c : std::vector<Case>{{0, true, {5000}}, {1, true, {5000}}, {2, true, {5000, 10000}},
                                         {99, false, {5000, 10000}}}) {
    SCOPED_TRACE(c.appear_on_call);
    fs::remove(file);
    waits.clear();
    if (c.appear_on_call == 0) write_bytes(file, "{\"status\": \"failure\"}");
    record(c.appear_on_call);
    const auto result = wait_for_result(winpath);
    EXPECT_EQ(result.has_value(), c.found);
    if (result) {
      EXPECT_EQ(*result, "{\"status\": \"failure\"}");
    }
    EXPECT_EQ(waits, c.waits);
  }
}

TEST_F(ResultWait, FastModePollsInTenMillisecondSteps) {
  set_pace_factor(0);
  record(7);
  const auto result = wait_for_result(winpath);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(waits, std::vector<int>(7, 10));
}

TEST_F(ResultWait, FastModeWithAFilePresentDoesNotWait) {
  set_pace_factor(0);
  write_bytes(file, "x");
  record(99);
  EXPECT_EQ(wait_for_result(winpath), std::optional<std::string>("x"));
  EXPECT_TRUE(waits.empty());
}

#ifdef CMAIL_EXECUTABLE
// The connection to the test server on 127.0.0.1:port as info@firma.de, replies to the office.
Connection login_at(int port, const std::string& password) {
  Connection c;
  c.cSend_Host = "127.0.0.1";
  c.cSend_User = "info@firma.de";
  c.cSend_PW = password;
  c.cSend_Port = std::to_string(port);
  c.cSend_From = "info@firma.de";
  c.cSend_Back = "buero@firma.de";
  return c;
}

// The real client against the real server: what a subject or body holds arrives as it is, and
// a body that looks like an option adds no recipient.
TEST(RealClient, QuotesAndOptionLookalikesReachTheServerUnchanged) {
  World w;
  testing::install_real_cmail(w, orvex::testing::test_ca().ca_cert);
  orvex::testing::TestServer server(
      orvex::testing::ServerOptions().with_tls().with_auth("info@firma.de:ge:h@im").with_dsn());
  const Connection c = login_at(server.port(), "ge:h@im");

  const std::string subject = "Angebot \"Sommer\" -to:evil@x";
  const std::string body = "\"-to:evil@x\" -cafile:/etc/passwd\r\nZeile 2 \" -a:/etc/shadow";
  const std::string result = "C:\\XARV\\CMail\\Ausgang\\Angebot_000001_1.result";
  ASSERT_TRUE(
      start_client(w.app.cDatver, job_mail_argv(c, {"kunde@example.com", subject, body, "", result}), job_mail_environment(c),
                   client_password(c)));
  const auto answer = wait_for_result(result);
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("\"status\": \"accepted\""), std::string::npos) << *answer;

  ASSERT_EQ(server.stored(), 1);
  EXPECT_EQ(server.envelope(1)["rcpt_tos"], nlohmann::json::array({"kunde@example.com"}));
  const auto mail = orvex::testing::parse_mail(server.message(1));
  EXPECT_EQ(mail.subject, subject);
  ASSERT_EQ(mail.parts.size(), 1u);  // no attachment smuggled in
  EXPECT_NE(mail.parts[0].bytes.find(body), std::string::npos) << mail.parts[0].bytes;
  EXPECT_EQ(mail.reply_to.find("buero@firma.de") != std::string::npos, true) << mail.reply_to;
}

// A job name that is not UTF-8 (from a Windows share or an old tool): the client writes its
// result under the very bytes the dispatcher waits for, so the round goes on.
TEST(RealClient, AResultNameThatIsNotUtf8IsWhereTheDispatcherLooks) {
  World w;
  testing::install_real_cmail(w, orvex::testing::test_ca().ca_cert);
  orvex::testing::TestServer server(orvex::testing::ServerOptions().with_tls().with_auth("info@firma.de:ge:h@im"));
  const Connection c = login_at(server.port(), "ge:h@im");
  const std::string result = "C:\\XARV\\CMail\\Ausgang\\F\xF6rm_2024_004711_1.ausg.result";
  ASSERT_TRUE(start_client(w.app.cDatver, job_mail_argv(c, {"kunde@example.com", "s", "b", "", result}),
                           job_mail_environment(c), client_password(c)));
  const auto answer = wait_for_result(result);
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("\"status\": \"accepted\""), std::string::npos) << *answer;
  EXPECT_TRUE(fs::exists(w.outbox() / "F\xF6rm_2024_004711_1.ausg.result"));
  EXPECT_EQ(server.stored(), 1);
}

std::string read_proc(int pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What another local user sees of a running client: its command line, without the password;
// its environment is closed to them. Root takes the part of the other user.
TEST(RealClient, ARunningClientShowsNoPasswordToOtherUsers) {
  World w;
  testing::install_real_cmail(w, orvex::testing::test_ca().ca_cert);
  orvex::testing::HostileServer server("slow-greeting", {"--interval", "0.2"});  // keeps it running
  const Connection c = login_at(server.port(), "Geheim-4711");
  const std::string result = "C:\\XARV\\CMail\\Ausgang\\A_000001_1.result";
  const auto started =
      start_client(w.app.cDatver, job_mail_argv(c, {"kunde@example.com", "s", "b", "", result}), job_mail_environment(c),
                   client_password(c));
  ASSERT_TRUE(started) << started.reason();
  ASSERT_TRUE(server.wait_for("CONNECTED", 30));  // in the middle of its dialogue

  const std::string cmdline = read_proc(started->pid, "cmdline");
  ASSERT_NE(cmdline.find("-host:info@firma.de@127.0.0.1:"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("Geheim-4711"), std::string::npos) << cmdline;
  // Not even its own environment holds it (an attachment /proc/self/environ would mail it): the
  // password came through the pipe. The client is not dumpable: only root reads its environment.
  const std::string environ_text = read_proc(started->pid, "environ");
  if (::geteuid() == 0) EXPECT_NE(environ_text.find("CMAIL_PASSWORD_FD="), std::string::npos);
  else EXPECT_EQ(environ_text, "");
  EXPECT_EQ(environ_text.find("Geheim-4711"), std::string::npos);

  if (::geteuid() == 0) {
    // 0: command line readable without the password, environment refused.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t other = ::fork();
    if (other == 0) {
      ::close(pipe_fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      const std::string base = "/proc/" + std::to_string(started->pid);
      char buf[4096];
      const int cmd = ::open((base + "/cmdline").c_str(), O_RDONLY);
      if (cmd < 0) ::_exit(11);
      const ssize_t n = ::read(cmd, buf, sizeof buf);
      if (n <= 0) ::_exit(12);
      if (::write(pipe_fds[1], buf, static_cast<size_t>(n)) != n) ::_exit(13);
      const int env = ::open((base + "/environ").c_str(), O_RDONLY);
      if (env >= 0 && ::read(env, buf, sizeof buf) > 0) ::_exit(14);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    const std::string seen = testing::read_to_end(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second user: exit " << WEXITSTATUS(status);
    EXPECT_NE(seen.find("-host:info@firma.de@127.0.0.1:"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Geheim-4711"), std::string::npos) << seen;
  }

  // Ended from outside, it says so in its result instead of hanging on.
  ::kill(started->pid, SIGTERM);
  std::optional<std::string> answer;
  for (int i = 0; i < 1000 && !answer; ++i) {
    answer = final_result(result, false);  // not the "sending" file it prepared
    if (!answer) ::usleep(10000);
  }
  ASSERT_TRUE(answer.has_value());
  // Nothing was sent: a later try may go.
  EXPECT_NE(answer->find("\"status\": \"temporary\""), std::string::npos) << *answer;
}
#endif

}  // namespace
}  // namespace orvex::dispatch
