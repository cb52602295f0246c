// The cmail executable end to end, against the test SMTP server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "platform/text/lines.h"
#include "testing/command.h"
#include "testing/hostile_server.h"
#include "testing/parsed_mail.h"
#include "testing/ports.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "testing/test_server.h"
#include <functional>
#include <set>

extern char** environ;

namespace cmail {
namespace {

namespace fs = std::filesystem;
using orvex::testing::ServerOptions;
using orvex::testing::TempDir;
using orvex::testing::TestServer;
using Args = std::vector<std::string>;

using orvex::testing::read_bytes;

struct Exit {
  int code = -1;
  std::string err;
};

// cmail started with exactly these argv elements and a clean, controlled environment.
class Running {
 public:
  Running(const Args& args, const std::map<std::string, std::string>& env = {},
          const std::string& exe = CMAIL_EXECUTABLE) {
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      if (kv.rfind("CMAIL_", 0) != 0 && kv.rfind("ORVEX_DRIVES=", 0) != 0 && kv.rfind("SSL_CERT_", 0) != 0)
        env_s.push_back(kv);
    }
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  // Its end, within a bound far beyond any limit under test; a client that outlives it is
  // killed and reported as code -1.
  Exit finish(std::chrono::seconds bound = std::chrono::seconds(60)) {
    Exit exit;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
      } else if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
      } else {
        ::usleep(10000);
      }
    }
    exit.err = read_bytes(err_path_);
    return exit;
  }

 private:
  TempDir dir_;
  fs::path err_path_ = dir_ / "stderr";
  pid_t pid_ = -1;
};

Exit run_cmail(const Args& args, const std::map<std::string, std::string>& env = {},
               const std::string& exe = CMAIL_EXECUTABLE) {
  return Running(args, env, exe).finish();
}

class Cmail : public ::testing::Test {
 protected:
  // The job mail as the dispatcher builds it, against a server on `port`.
  Args job(int port, const std::string& password = "ge:h@im") const {
    return {"-host:info@firma.de:" + password + "@127.0.0.1:" + std::to_string(port),
            "-starttls",
            "-to:kunde@example.com",
            "-from:info@firma.de",
            "-reply-to:buero@firma.de",
            "-subject:Formular f\xFCr Sterbefall",
            "-body:Sehr geehrte Frau M\xFCller,\r\nanbei das Formular.\r\n\r\nGr\xFC\xDF" "e",
            "-a:",
            "-dsn:SFD",
            "-mdn",
            "-results:" + result_.string(),
            "-cafile:" + orvex::testing::test_ca().ca_cert.string()};
  }
  nlohmann::json result() const { return nlohmann::json::parse(read_bytes(result_)); }
  std::string result_text() const { return read_bytes(result_); }

  TempDir dir_;
  TempDir install_;  // a cmail.exe with its own cmail.conf
  fs::path result_ = dir_ / "12_a.result";
};

const ServerOptions kFullServer = ServerOptions().with_tls().with_auth("info@firma.de:ge:h@im").with_dsn();

TEST_F(Cmail, JobMailAcceptedWithStartTlsAuthAndDsn) {
  TestServer server(kFullServer);
  const Exit exit = run_cmail(job(server.port()));
  EXPECT_EQ(exit.code, 0) << exit.err;
  EXPECT_NE(result_text().find("\"status\": \"accepted\""), std::string::npos) << result_text();
  const auto r = result();
  EXPECT_EQ(r["recipients"][0]["address"], "kunde@example.com");
  EXPECT_EQ(r["recipients"][0]["status"], "accepted");
  EXPECT_EQ(r["recipients"][0]["code"], 250);
  EXPECT_EQ(r["dsn_requested"], true);

  ASSERT_EQ(server.stored(), 1);
  const auto envelope = server.envelope(1);
  EXPECT_EQ(envelope["mail_from"], "info@firma.de");
  EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({"kunde@example.com"}));
  EXPECT_EQ(envelope["tls"], true);
  EXPECT_EQ(envelope["login"], "info@firma.de");
  const auto mail_options = envelope["mail_options"].dump();
  EXPECT_NE(mail_options.find("RET=HDRS"), std::string::npos) << mail_options;
  EXPECT_NE(mail_options.find("ENVID="), std::string::npos) << mail_options;
  const auto rcpt_options = envelope["rcpt_options"][0].dump();
  EXPECT_NE(rcpt_options.find("NOTIFY=SUCCESS,FAILURE,DELAY"), std::string::npos) << rcpt_options;
  EXPECT_NE(rcpt_options.find("ORCPT=RFC822;KUNDE@EXAMPLE.COM"), std::string::npos) << rcpt_options;
}

TEST_F(Cmail, NoDsnParametersWhenTheServerDoesNotOfferDsn) {
  TestServer server(ServerOptions().with_tls().with_auth("info@firma.de:ge:h@im"));
  const Exit exit = run_cmail(job(server.port()));
  EXPECT_EQ(exit.code, 0) << exit.err;
  EXPECT_EQ(result()["dsn_requested"], false);
  ASSERT_EQ(server.stored(), 1);
  const auto envelope = server.envelope(1);
  EXPECT_EQ(envelope["mail_options"], nlohmann::json::array());
  EXPECT_EQ(envelope["rcpt_options"][0], nlohmann::json::array());
}

TEST_F(Cmail, HeadersSubjectBodyAndAttachmentArriveIntact) {
  std::string pdf = "%PDF-1.4\n";
  for (int i = 0; i < 3000; ++i) pdf += static_cast<char>(i * 131 % 256);
  pdf += "\n%%EOF\n";
  std::ofstream(dir_ / "Formular 12.pdf", std::ios::binary) << pdf;

  // The subject as Windows-1252 bytes (the dispatcher) and as UTF-8 (a terminal).
  for (const std::string subject : {"Formular f\xFCr Sterbefall", "Formular f\xC3\xBCr Sterbefall"}) {
    TestServer server(kFullServer);
    Args args = job(server.port());
    args[5] = "-subject:" + subject;
    args[7] = "-a:" + (dir_ / "Formular 12.pdf").string();
    const Exit exit = run_cmail(args);
    ASSERT_EQ(exit.code, 0) << exit.err;
    ASSERT_EQ(server.stored(), 1);
    const std::string raw = server.message(1);
    const auto m = orvex::testing::parse_mail(raw);
    EXPECT_EQ(m.subject, "Formular f\xC3\xBCr Sterbefall");
    EXPECT_EQ(m.from, "info@firma.de");
    EXPECT_EQ(m.to, "kunde@example.com");
    EXPECT_EQ(m.reply_to, "buero@firma.de");
    EXPECT_EQ(m.disposition_notification_to, "buero@firma.de");
    EXPECT_FALSE(m.date.empty());
    EXPECT_FALSE(m.message_id.empty());
    EXPECT_EQ(result()["message_id"], m.message_id);
    ASSERT_EQ(m.parts.size(), 2u) << raw;
    EXPECT_EQ(m.parts[0].content_type, "text/plain");
    EXPECT_EQ(m.parts[0].charset, "utf-8");
    EXPECT_EQ(m.parts[0].encoding, "quoted-printable");
    EXPECT_EQ(m.parts[0].bytes,
              "Sehr geehrte Frau M\xC3\xBCller,\r\nanbei das Formular.\r\n\r\nGr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(m.parts[1].content_type, "application/pdf");
    EXPECT_EQ(m.parts[1].file_name, "Formular 12.pdf");
    EXPECT_EQ(m.parts[1].encoding, "base64");
    EXPECT_EQ(m.parts[1].bytes, pdf);
  }
}

TEST_F(Cmail, WindowsPathsForAttachmentAndResultFile) {
  fs::create_directories(dir_ / "XARV/CMail/Ausgang");
  std::ofstream(dir_ / "XARV/CMail/Ausgang/12.pdf") << "%PDF-1.4 tiny";
  TestServer server(kFullServer);
  Args args = job(server.port());
  args[7] = "-a:C:\\xarv\\cmail\\AUSGANG\\12.pdf";
  args[10] = "-results:C:\\XARV\\CMAIL\\Ausgang\\12_a.result";
  const Exit exit = run_cmail(args, {{"ORVEX_DRIVES", "C=" + dir_.path().string()}});
  EXPECT_EQ(exit.code, 0) << exit.err;
  EXPECT_NE(read_bytes(dir_ / "XARV/CMail/Ausgang/12_a.result").find("\"status\": \"accepted\""),
            std::string::npos);
  ASSERT_EQ(server.stored(), 1);
  EXPECT_EQ(orvex::testing::parse_mail(server.message(1)).parts.at(1).file_name, "12.pdf");
}

TEST_F(Cmail, FailuresAreReportedInTheResultFile) {
  struct Case {
    const char* name;
    ServerOptions server;
    std::function<void(Args&)> change;
    std::string reason_part;
    int recipient_code;
    std::string status = "failure";  // "temporary": exit code 3, and neither word in the file
  };
  const Case cases[] = {
      {"recipient rejected", ServerOptions(kFullServer).rejecting("kunde@example.com"),
       [](Args&) {}, "Empfänger abgewiesen: kunde@example.com: 550", 550},
      {"recipient deferred", ServerOptions(kFullServer).deferring("kunde@example.com"),
       [](Args&) {}, "Empfänger abgewiesen: kunde@example.com: 451", 451, "temporary"},
      {"bad password", kFullServer, [](Args& a) { a[0] = "-host:info@firma.de:falsch@127.0.0.1:" + a[0].substr(a[0].rfind(':') + 1); },
       "Anmeldung als info@firma.de abgewiesen: 535", 0},
      {"refused connection", kFullServer,
       [](Args& a) { a[0] = "-host:info@firma.de:ge:h@im@127.0.0.1:" + std::to_string(orvex::testing::free_port()); },
       "Keine Verbindung zu 127.0.0.1:", 0, "temporary"},
      {"untrusted certificate", kFullServer, [](Args& a) { a.pop_back(); }, "nicht vertrauenswürdig", 0},
      {"missing attachment", kFullServer, [](Args& a) { a[7] = "-a:/nonexistent/Formular.pdf"; },
       "Anhang \"/nonexistent/Formular.pdf\" ist nicht vorhanden", 0},
  };
  for (const auto& c : cases) {
    TestServer server(c.server);
    Args args = job(server.port());
    c.change(args);
    fs::remove(result_);
    const Exit exit = run_cmail(args);
    const bool temporary = c.status == "temporary";
    EXPECT_EQ(exit.code, temporary ? 3 : 1) << c.name << ": " << exit.err;
    EXPECT_NE(exit.err.find(c.reason_part), std::string::npos) << c.name << ": " << exit.err;
    const std::string text = result_text();
    EXPECT_EQ(text.find("\"status\": \"failure\"") != std::string::npos, !temporary) << c.name << ": " << text;
    EXPECT_EQ(text.find("\"status\": \"accepted\""), std::string::npos) << c.name << ": " << text;
    const auto r = result();
    EXPECT_EQ(r["status"], c.status) << c.name;
    EXPECT_EQ(r["temporary"], temporary) << c.name;
    if (temporary) {
      // The dispatcher searches the whole file for the two words.
      EXPECT_EQ(text.find("failure"), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(text.find("accepted"), std::string::npos) << c.name << ": " << text;
    }
    EXPECT_NE(r["reason"].get<std::string>().find(c.reason_part), std::string::npos)
        << c.name << ": " << r["reason"];
    EXPECT_EQ(r["recipients"][0]["code"], c.recipient_code) << c.name;
    EXPECT_EQ(server.stored(), 0) << c.name;
  }
}

TEST_F(Cmail, InsecureSkipsTheCertificateCheck) {
  TestServer server(kFullServer);
  Args args = job(server.port());
  args.back() = "-insecure";
  const Exit exit = run_cmail(args);
  EXPECT_EQ(exit.code, 0) << exit.err;
  EXPECT_EQ(server.stored(), 1);
}

// A strict server refuses a bare short name: the machine's full name, else the address literal
// of our end; cmail.conf may name it.
TEST_F(Cmail, GreetsWithAFullNameOrAnAddressLiteral) {
  TestServer server(kFullServer);
  EXPECT_EQ(run_cmail(job(server.port())).code, 0);
  ASSERT_EQ(server.stored(), 1);
  const std::string helo = server.envelope(1)["helo"];
  const bool literal = helo == "[127.0.0.1]";
  const bool full = helo.find('.') != std::string::npos && helo.front() != '[';
  EXPECT_TRUE(literal || full) << helo;

  fs::copy_file(CMAIL_EXECUTABLE, install_ / "cmail.exe", fs::copy_options::overwrite_existing);
  std::ofstream(install_ / "cmail.conf") << "helo = versand.orvex-mail.example\n";
  EXPECT_EQ(run_cmail(job(server.port()), {}, (install_ / "cmail.exe").string()).code, 0);
  ASSERT_EQ(server.stored(), 2);
  EXPECT_EQ(server.envelope(2)["helo"], "versand.orvex-mail.example");
}

TEST_F(Cmail, TrustAndVerbosityFromConfigFileAndEnvironment) {
  TestServer server(kFullServer);
  Args args = job(server.port());
  args.pop_back();  // no -cafile

  TempDir install;
  fs::copy_file(CMAIL_EXECUTABLE, install / "cmail.exe");
  std::ofstream(install / "cmail.conf") << "# beside the executable\ncafile = "
                                        << orvex::testing::test_ca().ca_cert.string() << "\n";
  Exit exit = run_cmail(args, {}, (install / "cmail.exe").string());
  EXPECT_EQ(exit.code, 0) << exit.err;

  exit = run_cmail(args, {{"CMAIL_CAFILE", orvex::testing::test_ca().ca_cert.string()}, {"CMAIL_VERBOSE", "1"}});
  EXPECT_EQ(exit.code, 0) << exit.err;
  EXPECT_NE(exit.err.find("C: STARTTLS"), std::string::npos) << exit.err;
  EXPECT_NE(exit.err.find("C: AUTH PLAIN ****"), std::string::npos) << exit.err;
  EXPECT_EQ(exit.err.find("ge:h@im"), std::string::npos) << "password in the log";
  EXPECT_EQ(server.stored(), 2);
}

// A link named cmail.exe in a data root finds the settings beside the program it points to,
// and only when there are none there the system's (the unit test covers that case).
TEST_F(Cmail, SettingsBesideTheProgramALinkPointsTo) {
  TempDir program, root;
  fs::copy_file(CMAIL_EXECUTABLE, program / "cmail");
  std::ofstream(program / "cmail.conf") << "unbekannt = 1\n";
  fs::create_symlink(program / "cmail", root / "cmail.exe");
  const Exit exit = run_cmail({"-host:@127.0.0.1:" + std::to_string(orvex::testing::free_port()),
                               "-to:kunde@example.com", "-from:info@firma.de"},
                              {}, (root / "cmail.exe").string());
  EXPECT_EQ(exit.code, 3) << exit.err;  // refused: worth another try
  EXPECT_NE(exit.err.find((program / "cmail.conf").string() + ":1: unknown key"), std::string::npos) << exit.err;
}

TEST_F(Cmail, SaysItsVersion) {
  const orvex::testing::Captured out = orvex::testing::capture(std::string(CMAIL_EXECUTABLE) + " --version");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.output, "cmail " ORVEX_VERSION "\n");
}

// A client killed by a signal that dumps core leaves none: its memory holds the password.
// Checked against a program that does leave one, on a machine that writes core files at all.
TEST_F(Cmail, LeavesNoCoreFile) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &saved), 0);
  if (saved.rlim_max == 0) GTEST_SKIP() << "core files are switched off for good here";
  rlimit raised = saved;
  raised.rlim_cur = saved.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &raised), 0);
  // Started in dir_: a core file of the pattern "core" lands there.
  const auto quit_status = [&](std::vector<std::string> args, const std::function<void()>& wait) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    wait();
    ::kill(pid, SIGQUIT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  const int control = quit_status({"/bin/sleep", "60"}, [] { ::usleep(200000); });
  if (!WCOREDUMP(control)) {
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &saved), 0);
    GTEST_SKIP() << "this machine writes no core file for a killed program";
  }
  // A server that takes the connection and never greets: the client is then well past its start.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int connection = -1;
  const int status = quit_status(
      {CMAIL_EXECUTABLE, "-host:info@firma.de:ge:h@im@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
       "-to:kunde@example.com", "-from:info@firma.de", "-subject:s", "-body:b"},
      [&] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) == 1) connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      });
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &saved), 0);
  if (connection >= 0) ::close(connection);
  ::close(listener);
  ASSERT_GE(connection, 0) << "the client never connected";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status)) << "cmail left a core file";
}

// The name update-ca-certificates gives a CA in the system's folder: its subject hash + ".0".
std::string hashed_name(const fs::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) return {};
  std::ostringstream name;
  name << std::hex << std::setw(8) << std::setfill('0') << X509_subject_name_hash(cert) << ".0";
  X509_free(cert);
  return name.str();
}

// Without -cafile the system's CAs decide. They are looked up in the hashed folder on demand;
// a bundle of one's own (SSL_CERT_FILE) or a folder without hash links still counts.
TEST_F(Cmail, SystemCasFromTheHashedFolderOrTheBundleGiven) {
  const fs::path ca = orvex::testing::test_ca().ca_cert;
  TempDir hashed, unhashed, empty;
  fs::copy_file(ca, hashed.path() / hashed_name(ca));
  fs::copy_file(ca, unhashed.path() / "bench-ca.pem");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool trusted;
  } cases[] = {
      {"test CA in a hashed folder", {{"SSL_CERT_DIR", hashed.path().string()}}, true},
      {"test CA in a folder without hash links", {{"SSL_CERT_DIR", unhashed.path().string()}}, false},
      {"test CA as the bundle, no folder", {{"SSL_CERT_FILE", ca.string()}, {"SSL_CERT_DIR", empty.path().string()}}, true},
      {"the system's bundle beside a folder of one's own",
       {{"SSL_CERT_FILE", X509_get_default_cert_file()}, {"SSL_CERT_DIR", hashed.path().string()}}, true},
      {"the system's own CAs only", {}, false},
  };
  for (const Case& c : cases) {
    TestServer server(kFullServer);
    Args args = job(server.port());
    args.pop_back();  // no -cafile
    fs::remove(result_);
    const Exit exit = run_cmail(args, c.env);
    EXPECT_EQ(exit.code, c.trusted ? 0 : 1) << c.name << ": " << exit.err;
    EXPECT_EQ(server.stored(), c.trusted ? 1 : 0) << c.name;
    if (!c.trusted) {
      EXPECT_NE(exit.err.find("nicht vertrauenswürdig"), std::string::npos) << c.name << ": " << exit.err;
    }
  }
}

// A full disk or a missing folder: the outcome could not be recorded, so nothing goes out.
TEST_F(Cmail, NothingIsSentWhenTheResultFileCannotBePrepared) {
  TestServer server(kFullServer);
  Args args = job(server.port());
  args[10] = "-results:" + (dir_ / "fehlt" / "12_a.result").string();
  const Exit exit = run_cmail(args, {{"CMAIL_LOG_PREFIX", "Brief_2024-05-17_004711_1.ausg"}});
  EXPECT_EQ(exit.code, 4) << exit.err;
  EXPECT_EQ(server.stored(), 0);
  // Its lines name the job for the dispatcher's journal.
  EXPECT_EQ(exit.err.rfind("WARNUNG Brief_2024-05-17_004711_1.ausg: cmail: nichts gesendet", 0), 0u) << exit.err;
}

// Before the mail goes out the result file says "sending" with room for the final result,
// which then replaces it in the same file.
TEST_F(Cmail, TheResultIsPreparedBeforeSendingAndFinishedInPlace) {
  TestServer server(kFullServer);
  std::optional<std::string> seen;
  {
    Running client(job(server.port()), {}, CMAIL_EXECUTABLE);
    for (int i = 0; i < 3000 && !seen; ++i) {
      if (fs::exists(result_)) seen = read_bytes(result_);
      if (!seen) ::usleep(1000);
    }
    EXPECT_EQ(client.finish().code, 0);
  }
  ASSERT_TRUE(seen);
  // Either the prepared file or already the final one: never anything else.
  if (seen->find("\"status\": \"sending\"") != std::string::npos) {
    EXPECT_GT(seen->size(), result_text().size()) << "the prepared file holds the room of the final result";
  } else {
    EXPECT_TRUE(nlohmann::json::accept(*seen)) << *seen;
  }
  EXPECT_EQ(result()["status"], "accepted");
  EXPECT_EQ(server.stored(), 1);
}

TEST_F(Cmail, MalformedCommandLineWritesAFailureResult) {
  const Args args = {"-host:u:p@127.0.0.1:notaport", "-to:a@b.de", "-from:c@d.de",
                     "-results:" + result_.string()};
  const Exit exit = run_cmail(args);
  EXPECT_EQ(exit.code, 2);
  EXPECT_NE(exit.err.find("ungültiger Port \"notaport\""), std::string::npos) << exit.err;
  EXPECT_NE(result_text().find("\"status\": \"failure\""), std::string::npos);
  EXPECT_NE(result()["reason"].get<std::string>().find("Befehlszeile fehlerhaft"), std::string::npos);

  EXPECT_EQ(run_cmail({"-bogus"}).code, 2);
  EXPECT_EQ(run_cmail({"--help"}).code, 0);
}

// The dispatcher's form: no password on the command line, it comes from CMAIL_PASSWORD.
TEST_F(Cmail, PasswordFromTheEnvironment) {
  TestServer server(kFullServer);
  const std::string host = "-host:info@firma.de@127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::map<std::string, std::string> env;
    int code;
  };
  for (const Case& c : {Case{{{"CMAIL_PASSWORD", "ge:h@im"}}, 0}, Case{{{"CMAIL_PASSWORD", "falsch"}}, 1},
                        Case{{}, 1}}) {
    Args args = job(server.port());
    args[0] = host;
    fs::remove(result_);
    const Exit exit = run_cmail(args, c.env);
    EXPECT_EQ(exit.code, c.code) << exit.err;
    if (c.code != 0) {
      EXPECT_NE(result()["reason"].get<std::string>().find("535"), std::string::npos) << exit.err;
    }
  }
  EXPECT_EQ(server.stored(), 1);
  // The older form keeps its password even when the environment holds another.
  Args args = job(server.port());
  EXPECT_EQ(run_cmail(args, {{"CMAIL_PASSWORD", "falsch"}}).code, 0);
  EXPECT_EQ(server.stored(), 2);
}

// The environment of the client itself, system files and, with drives mapped, anything outside
// them (links followed) are never attached.
TEST_F(Cmail, AttachmentsOnlyFromInsideTheDrives) {
  TestServer server(kFullServer);
  TempDir outside;
  std::ofstream(outside / "geheim.pdf") << "GEHEIM";
  std::ofstream(dir_ / "innen.pdf") << "%PDF";
  fs::create_symlink(outside / "geheim.pdf", dir_ / "verweis.pdf");
  const std::string drives = "C=" + dir_.path().string();
  struct Case {
    std::string attachment;
    std::map<std::string, std::string> env;
    const char* reason;  // empty: sent
  };
  for (const Case& c : {Case{"/proc/self/environ", {{"CMAIL_PASSWORD", "x"}}, "Systemdatei"},
                        Case{"/proc/self/environ", {{"ORVEX_DRIVES", drives}}, "Systemdatei"},
                        Case{(outside / "geheim.pdf").string(), {{"ORVEX_DRIVES", drives}}, "außerhalb"},
                        Case{"C:\\verweis.pdf", {{"ORVEX_DRIVES", drives}}, "außerhalb"},
                        Case{"C:\\innen.pdf", {{"ORVEX_DRIVES", drives}}, ""}}) {
    Args args = job(server.port());
    args[7] = "-a:" + c.attachment;
    fs::remove(result_);
    const Exit exit = run_cmail(args, c.env);
    if (*c.reason == '\0') {
      EXPECT_EQ(exit.code, 0) << exit.err;
    } else {
      EXPECT_EQ(exit.code, 1) << exit.err;
      EXPECT_NE(result()["reason"].get<std::string>().find(c.reason), std::string::npos) << result_text();
    }
  }
  EXPECT_EQ(server.stored(), 1);
}

// The dispatcher's way: the password in an inherited pipe, none in the environment.
TEST_F(Cmail, PasswordFromAnInheritedPipe) {
  TestServer server(kFullServer);
  for (const auto& [password, code] : {std::pair{std::string("ge:h@im"), 0}, std::pair{std::string("falsch"), 1}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // without close-on-exec: the client inherits the read end
    ASSERT_EQ(::write(fds[1], password.data(), password.size()), static_cast<ssize_t>(password.size()));
    ::close(fds[1]);
    Args args = job(server.port());
    args[0] = "-host:info@firma.de@127.0.0.1:" + std::to_string(server.port());
    fs::remove(result_);
    const Exit exit = run_cmail(args, {{"CMAIL_PASSWORD_FD", std::to_string(fds[0])}, {"CMAIL_PASSWORD", "falsch"}});
    ::close(fds[0]);
    EXPECT_EQ(exit.code, code) << exit.err;
  }
  EXPECT_EQ(server.stored(), 1);
}

// Quotes belong to the value; a path that is not UTF-8 (a job name from a Windows share)
// is used as the very bytes given, only the name shown in the mail becomes UTF-8.
TEST_F(Cmail, TextValuesAndPathsArriveByteForByte) {
  const std::string result_name = "F\xF6rm_2024_004711_1.ausg.result";
  const std::string pdf_name = "F\xF6rm_2024_004711_1.pdf";
  std::ofstream(dir_ / pdf_name, std::ios::binary) << "%PDF-1.4 tiny";
  TestServer server(kFullServer);
  Args args = job(server.port());
  args[5] = "-subject:\"Angebot\"";
  args[6] = "-body:\"Text\" in Anf\xFChrungszeichen";
  args[7] = "-a:" + (dir_ / pdf_name).string();
  args[10] = "-results:" + (dir_ / result_name).string();
  const Exit exit = run_cmail(args);
  ASSERT_EQ(exit.code, 0) << exit.err;
  EXPECT_NE(read_bytes(dir_ / result_name).find("\"status\": \"accepted\""), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{result_name, pdf_name}));

  const auto m = orvex::testing::parse_mail(server.message(1));
  EXPECT_EQ(m.subject, "\"Angebot\"");
  ASSERT_EQ(m.parts.size(), 2u);
  EXPECT_EQ(m.parts[0].bytes, "\"Text\" in Anf\xC3\xBChrungszeichen");
  EXPECT_EQ(m.parts[1].file_name, "F\xC3\xB6rm_2024_004711_1.pdf");
  EXPECT_EQ(m.parts[1].bytes, "%PDF-1.4 tiny");
}

// Nothing but a regular file within the limit goes out; the rest fails before connecting.
TEST_F(Cmail, AttachmentsThatAreNoRegularFileOrTooBigSendNothing) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.pdf").c_str(), 0600), 0);
  fs::create_directory(dir_ / "Ordner");
  std::ofstream(dir_ / "gross.pdf", std::ios::binary) << std::string(2 * 1024 * 1024, 'x');
  std::ofstream(install_ / "cmail.conf") << "max_attachment_mb = 1\n";
  fs::copy_file(CMAIL_EXECUTABLE, install_ / "cmail.exe");
  struct Case {
    std::string path;
    std::map<std::string, std::string> env;
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/zero", {}, "ist keine gewöhnliche Datei"},
      {(dir_ / "pipe.pdf").string(), {}, "ist keine gewöhnliche Datei"},
      {(dir_ / "Ordner").string(), {}, "ist ein Ordner"},
      {(dir_ / "gross.pdf").string(), {}, "ist zu groß (2.0 MB, erlaubt sind 1.0 MB)"},
      {(dir_ / "gross.pdf").string(), {{"CMAIL_MAX_ATTACHMENT_MB", "1.5"}}, "erlaubt sind 1.5 MB"},
  };
  TestServer server(kFullServer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Args args = job(server.port());
    args[7] = "-a:" + c.path;
    fs::remove(result_);
    const Exit exit = run_cmail(args, c.env, (install_ / "cmail.exe").string());
    EXPECT_EQ(exit.code, 1) << exit.err;
    const std::string reason = result()["reason"];
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_NE(reason.find("nichts gesendet"), std::string::npos) << reason;
    EXPECT_EQ(result_text().find("\"status\": \"accepted\""), std::string::npos);
  }
  EXPECT_EQ(server.stored(), 0);
  // The same file within the limit is sent.
  Args args = job(server.port());
  args[7] = "-a:" + (dir_ / "gross.pdf").string();
  EXPECT_EQ(run_cmail(args, {{"CMAIL_MAX_ATTACHMENT_MB", "3"}}, (install_ / "cmail.exe").string()).code, 0);
  EXPECT_EQ(server.stored(), 1);
}

// A hostile server cannot keep cmail: replies are capped and the whole run ends at the deadline
// (from the environment or cmail.conf): a server breaking the limits is a failure, one that only
// keeps us waiting may answer later, so that is temporary.
TEST_F(Cmail, HostileServersEndInAFailureResult) {
  std::ofstream(install_ / "cmail.conf") << "deadline = 1\n";
  fs::copy_file(CMAIL_EXECUTABLE, install_ / "cmail.exe");
  struct Case {
    const char* mode;
    std::map<std::string, std::string> env;
    std::string exe;
    const char* reason;
    std::string status = "failure";
  };
  const Case cases[] = {
      {"endless-greeting", {{"CMAIL_DEADLINE", "1"}}, CMAIL_EXECUTABLE, "mehr als 100 Zeilen"},
      {"endless-ehlo", {{"CMAIL_DEADLINE", "1"}}, CMAIL_EXECUTABLE, "mehr als 100 Zeilen"},
      {"slow-greeting", {{"CMAIL_DEADLINE", "1"}}, CMAIL_EXECUTABLE, "für den ganzen Versand erreicht", "temporary"},
      {"slow-greeting", {}, (install_ / "cmail.exe").string(), "für den ganzen Versand erreicht", "temporary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.exe);
    orvex::testing::HostileServer server(c.mode);
    Args args = job(server.port());
    args[0] = "-host:@127.0.0.1:" + std::to_string(server.port());
    args.erase(args.begin() + 1);  // no -starttls
    fs::remove(result_);
    const Exit exit = Running(args, c.env, c.exe).finish(std::chrono::seconds(30));
    EXPECT_EQ(exit.code, c.status == "temporary" ? 3 : 1) << exit.err;
    ASSERT_TRUE(fs::exists(result_)) << exit.err;
    EXPECT_EQ(result()["status"], c.status);
    // Stuck before the login: the dispatcher must see a server fault, not this mail's.
    if (c.status == "temporary") {
      EXPECT_EQ(result()["stage"], "greeting");
    }
    EXPECT_NE(result()["reason"].get<std::string>().find(c.reason), std::string::npos) << result()["reason"];
  }
}

// Customers at umlaut domains, and with umlauts in their own name: the envelope holds the
// domain as A-labels (the headers as GMime writes them), a local part beyond ASCII goes only
// with SMTPUTF8, and a domain that is no valid name sends nothing.
TEST_F(Cmail, UmlautAddressesGoAsTheServerCanTakeThem) {
  struct Case {
    const char* name;
    bool smtputf8;  // the server offers it
    std::string from, to;
    int exit;
    std::string envelope_from, envelope_to;  // as the server stored them
    bool asks_smtputf8;
    std::string reason = {}, refusal = {}, stage = {};  // of a refused mail
  };
  const std::string kDomain = "info@xn--bckerei-mller-bfb28a.de";
  const Case cases[] = {
      {"umlaut domain, Windows-1252 as the dispatcher hands it", false, "info@firma.de",
       "info@b\xE4" "ckerei-m\xFC" "ller.de", 0, "info@firma.de", kDomain, false},
      {"umlaut domain in UTF-8, sender too", false, "Versand <versand@b\xC3\xA4" "ckerei-m\xC3\xBC" "ller.de>",
       "info@XN--BCKEREI-MLLER-BFB28A.DE", 0, "versand@xn--bckerei-mller-bfb28a.de", kDomain, false},
      {"ASCII mail to a server with SMTPUTF8", true, "info@firma.de", "kunde@example.com", 0, "info@firma.de",
       "kunde@example.com", false},
      {"umlaut local part, server with SMTPUTF8", true, "info@firma.de", "j\xFCrgen@b\xE4" "ckerei.de", 0,
       "info@firma.de", "j\xC3\xBCrgen@xn--bckerei-5wa.de", true},
      {"umlaut local part, server without SMTPUTF8", false, "info@firma.de", "j\xFCrgen@example.org", 1, "", "",
       false, "Der Mail-Server nimmt keine Adressen mit Umlauten im Namen an (SMTPUTF8)", "smtputf8", "mail"},
      {"umlaut local part only in the sender", false, "j\xFCrgen@firma.de", "kunde@example.com", 1, "", "", false,
       "Der Mail-Server nimmt keine Adressen mit Umlauten im Namen an (SMTPUTF8)", "smtputf8", "mail"},
      {"domain that is no valid name", true, "info@firma.de", "info@-b\xE4" "ckerei.de", 1, "", "", false,
       "Adresse \"info@-b\xC3\xA4" "ckerei.de\": \"-b\xC3\xA4" "ckerei.de\" ist kein gültiger internationaler Domainname",
       "domain", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options = kFullServer;
    if (!c.smtputf8) options.without_smtputf8();
    TestServer server(options);
    Args args = job(server.port());
    args[2] = "-to:" + c.to;
    args[3] = "-from:" + c.from;
    fs::remove(result_);
    const Exit exit = run_cmail(args);
    ASSERT_EQ(exit.code, c.exit) << exit.err;
    const auto r = result();
    if (c.exit != 0) {
      EXPECT_EQ(server.stored(), 0);
      EXPECT_EQ(r["status"], "failure");
      EXPECT_NE(r["reason"].get<std::string>().find(c.reason), std::string::npos) << r["reason"];
      EXPECT_EQ(r["refusal"], c.refusal);
      EXPECT_EQ(r["stage"], c.stage);
      continue;
    }
    ASSERT_EQ(server.stored(), 1);
    const auto envelope = server.envelope(1);
    EXPECT_EQ(envelope["mail_from"], c.envelope_from);
    EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({c.envelope_to}));
    EXPECT_EQ(envelope["smtputf8"], c.asks_smtputf8);
    const std::string mail_options = envelope["mail_options"].dump();
    EXPECT_EQ(mail_options.find("SMTPUTF8") != std::string::npos, c.asks_smtputf8) << mail_options;
    EXPECT_EQ(mail_options.find("RET=HDRS") != std::string::npos, true) << mail_options;
    // ORCPT's rfc822 type is ASCII only: a UTF-8 recipient goes without it.
    const std::string rcpt_options = envelope["rcpt_options"][0].dump();
    EXPECT_EQ(rcpt_options.find("ORCPT=") != std::string::npos, !c.asks_smtputf8) << rcpt_options;
    const std::string raw = server.message(1);
    const std::string headers = raw.substr(0, raw.find("\r\n\r\n"));
    // As GMime writes it, only the domain's case may differ.
    EXPECT_NE(orvex::text::to_lower_ascii(headers).find("to: " + orvex::text::to_lower_ascii(c.envelope_to)),
              std::string::npos)
        << headers;
    const auto id = headers.find("Message-Id: ");
    ASSERT_NE(id, std::string::npos) << headers;
    const std::string message_id = headers.substr(id, headers.find("\r\n", id) - id);
    EXPECT_TRUE(std::all_of(message_id.begin(), message_id.end(), [](unsigned char ch) { return ch < 0x80; }))
        << message_id;
    // Headers with bytes beyond ASCII only where SMTPUTF8 was asked for.
    const bool eight_bit = std::any_of(headers.begin(), headers.end(), [](unsigned char ch) { return ch >= 0x80; });
    EXPECT_EQ(eight_bit, c.asks_smtputf8) << headers;
  }
}

// "-starttls" means TLS is required: on a port of TLS from the first byte (465, or tls = implicit)
// it is done that way, with the same certificate checks; a server that answers there in plain
// text is a clear failure at once.
TEST_F(Cmail, TlsFromTheFirstByte) {
  struct Case {
    const char* name;
    ServerOptions server;
    std::map<std::string, std::string> env;
    int exit;
    std::string reason, refusal;
  };
  const ServerOptions implicit = ServerOptions(kFullServer).with_implicit_tls();
  const Case cases[] = {
      {"implicit TLS, trusted certificate", implicit, {{"CMAIL_TLS", "implicit"}}, 0, "", ""},
      {"implicit TLS, certificate for another name", ServerOptions(implicit).with_tls_elsewhere(),
       {{"CMAIL_TLS", "implicit"}}, 1, "TLS-Zertifikat von 127.0.0.1 nicht vertrauenswürdig", ""},
      {"implicit TLS set, the server speaks plain text", ServerOptions().with_auth("info@firma.de:ge:h@im"),
       {{"CMAIL_TLS", "implicit"}, {"CMAIL_TIMEOUT", "30"}}, 1,
       "Der Server 127.0.0.1 antwortet unverschlüsselt (\"220 ", "plaintext"},
      {"STARTTLS set explicitly", kFullServer, {{"CMAIL_TLS", "starttls"}}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.server);
    fs::remove(result_);
    const auto started = std::chrono::steady_clock::now();
    const Exit exit = run_cmail(job(server.port()), c.env);
    EXPECT_EQ(exit.code, c.exit) << exit.err;
    const auto r = result();
    if (c.exit == 0) {
      ASSERT_EQ(server.stored(), 1);
      EXPECT_EQ(server.envelope(1)["tls"], true);
      EXPECT_EQ(server.envelope(1)["login"], "info@firma.de");
      EXPECT_TRUE(r["tls"].get<bool>());
      continue;
    }
    // Not a hang until some limit: the answer decides.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(server.stored(), 0);
    EXPECT_EQ(r["stage"], "tls");
    EXPECT_EQ(r["temporary"], false);
    EXPECT_EQ(r["refusal"], c.refusal);
    EXPECT_NE(r["reason"].get<std::string>().find(c.reason), std::string::npos) << r["reason"];
  }
}

// The access token comes from the operator's program, run without a shell for each login. It
// never shows: not in the dialogue log, not in the result file.
TEST_F(Cmail, OAuth2LoginWithATokenFromAProgram) {
  const std::string kToken = "ya29.richtig-0815";
  const fs::path program = dir_ / "token program";
  std::ofstream(program) << "#!/bin/sh\n"
                            "case \"$1\" in\n"
                            "  gut) echo \"$2\" ;;\n"
                            "  fehler) echo 'invalid_grant: refresh token abgelaufen' >&2; exit 2 ;;\n"
                            "  haengt) sleep 60 ;;\n"
                            "esac\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::string quoted = "'" + program.string() + "'";
  struct Case {
    const char* name;
    std::string auth, command;
    int exit;
    std::string mechanism;  // of an accepted login
    std::string reason = {}, refusal = {};
  };
  const Case cases[] = {
      {"XOAUTH2, token accepted", "xoauth2", quoted + " gut " + kToken, 0, "XOAUTH2"},
      {"OAUTHBEARER, token accepted", "oauthbearer", quoted + " gut " + kToken, 0, "OAUTHBEARER"},
      {"XOAUTH2, token refused", "xoauth2", quoted + " gut ya29.abgelaufen", 1, "",
       "Der Mail-Server weist das OAuth2-Token für info@firma.de ab (Status 401): 535 5.7.8", "token"},
      {"OAUTHBEARER, token refused", "oauthbearer", quoted + " gut ya29.abgelaufen", 1, "",
       "Der Mail-Server weist das OAuth2-Token für info@firma.de ab (Status invalid_token): 535 5.7.8", "token"},
      {"token program fails", "xoauth2", quoted + " fehler", 1, "",
       "endete mit Code 2 (invalid_grant: refresh token abgelaufen)", "token_command"},
      {"token program hangs", "xoauth2", quoted + " haengt", 3, "", "lieferte in der Zeit kein Token",
       "token_command"},
      {"no token program", "xoauth2", "", 1, "", "braucht token_command in cmail.conf", "token_command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(ServerOptions().with_tls().with_oauth_token(kToken));
    fs::remove(result_);
    Args args = job(server.port());
    args[0] = "-host:info@firma.de@127.0.0.1:" + std::to_string(server.port());
    const Exit exit = run_cmail(args, {{"CMAIL_AUTH", c.auth},
                                       {"CMAIL_TOKEN_COMMAND", c.command},
                                       {"CMAIL_TIMEOUT", "2"},
                                       {"CMAIL_VERBOSE", "1"}});
    EXPECT_EQ(exit.code, c.exit) << exit.err;
    const auto r = result();
    EXPECT_EQ(result_text().find(kToken), std::string::npos) << result_text();
    EXPECT_EQ(exit.err.find(kToken), std::string::npos) << exit.err;
    if (c.exit == 0) {
      EXPECT_NE(exit.err.find("C: AUTH " + c.mechanism + " ****"), std::string::npos) << exit.err;
      ASSERT_EQ(server.stored(), 1);
      EXPECT_EQ(server.envelope(1)["oauth"], c.mechanism);
      EXPECT_EQ(server.envelope(1)["login"], "info@firma.de");
      EXPECT_TRUE(r["authenticated"].get<bool>());
      continue;
    }
    EXPECT_EQ(server.stored(), 0);
    // Like a wrong password: the login, the same for every mail, stops the round.
    EXPECT_EQ(r["stage"], "login");
    EXPECT_EQ(r["refusal"], c.refusal);
    EXPECT_NE(r["reason"].get<std::string>().find(c.reason), std::string::npos) << r["reason"];
  }
}

// SIGTERM (also what the parent's death sends): before the message is complete nothing is sent
// and the result says why; once the server has it, its answer is waited for and recorded.
TEST_F(Cmail, TerminationNeverLosesAnAcceptedMail) {
  {
    orvex::testing::HostileServer server("slow-greeting", {"--interval", "0.2"});
    Args args = job(server.port());
    args[0] = "-host:@127.0.0.1:" + std::to_string(server.port());
    args.erase(args.begin() + 1);
    Running cmail(args);
    ASSERT_TRUE(server.wait_for("CONNECTED", 30));  // into the endless greeting
    ::kill(cmail.pid(), SIGTERM);
    const Exit exit = cmail.finish(std::chrono::seconds(30));
    EXPECT_EQ(exit.code, 3) << exit.err << "nothing sent: another try may go";
    const std::string reason = result()["reason"];
    EXPECT_NE(reason.find("abgebrochen: cmail wurde beendet (SIGTERM); nichts gesendet"), std::string::npos)
        << reason;
  }
  {
    fs::remove(result_);
    orvex::testing::HostileServer server("slow-accept", {"--delay", "1"});
    Args args = job(server.port());
    args[0] = "-host:@127.0.0.1:" + std::to_string(server.port());
    args.erase(args.begin() + 1);
    Running cmail(args);
    ASSERT_TRUE(server.wait_for("DATA-END", 30));
    ::kill(cmail.pid(), SIGTERM);
    const Exit exit = cmail.finish(std::chrono::seconds(30));
    EXPECT_TRUE(server.wait_for("ACCEPTED", 5));
    EXPECT_EQ(exit.code, 0) << exit.err;
    EXPECT_NE(result_text().find("\"status\": \"accepted\""), std::string::npos) << result_text();
  }
}

// Named in CMAIL_PARENT_PID, the parent's death ends cmail with SIGTERM, and a dispatcher
// already gone means no start at all. Without it (an error mail) cmail runs on.
TEST_F(Cmail, EndsWithTheProgramThatStartedIt) {
  orvex::testing::HostileServer server("slow-greeting", {"--interval", "0.2"});
  Args args = job(server.port());
  args[0] = "-host:@127.0.0.1:" + std::to_string(server.port());
  args.erase(args.begin() + 1);

  // A parent that names itself and leaves its client behind after half a second; and one that
  // does not name itself (the client then ends at its deadline of 1 s).
  struct Case {
    const char* script;
    const char* reason;
  };
  for (const Case& c : {Case{"CMAIL_PARENT_PID=$$ \"$0\" \"$@\" & sleep 0.5", "cmail wurde beendet (SIGTERM)"},
                        Case{"\"$0\" \"$@\" & sleep 0.5", "für den ganzen Versand erreicht"}}) {
    SCOPED_TRACE(c.script);
    fs::remove(result_);
    Args via_parent = {"-c", c.script, CMAIL_EXECUTABLE};
    via_parent.insert(via_parent.end(), args.begin(), args.end());
    const Exit parent = Running(via_parent, {{"CMAIL_DEADLINE", "1"}}, "/bin/sh").finish();
    EXPECT_EQ(parent.code, 0) << parent.err;
    // The file is there as "sending" from before the mail would go out; wait for the final one.
    const auto final_there = [&] {
      return fs::exists(result_) && result_text().find("\"status\": \"sending\"") == std::string::npos &&
             nlohmann::json::accept(result_text());
    };
    for (int i = 0; i < 3000 && !final_there(); ++i) ::usleep(10000);
    ASSERT_TRUE(final_there()) << "no result after the parent ended";
    const std::string reason = result()["reason"];
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }

  fs::remove(result_);
  pid_t gone = -1;
  char true_path[] = "/bin/true";
  char* true_argv[] = {true_path, nullptr};
  ASSERT_EQ(::posix_spawn(&gone, true_path, nullptr, nullptr, true_argv, environ), 0);
  ::waitpid(gone, nullptr, 0);
  const Exit exit = run_cmail(args, {{"CMAIL_PARENT_PID", std::to_string(gone)}});
  EXPECT_EQ(exit.code, 1);
  EXPECT_NE(exit.err.find("nichts gesendet"), std::string::npos) << exit.err;
  EXPECT_FALSE(fs::exists(result_));
  // The dispatcher named there and alive: cmail runs (and here meets the endless greeting).
  const Exit alive = run_cmail(args, {{"CMAIL_PARENT_PID", std::to_string(::getpid())}, {"CMAIL_DEADLINE", "1"}});
  EXPECT_EQ(alive.code, 3);
  EXPECT_NE(result()["reason"].get<std::string>().find("Zeitlimit"), std::string::npos);
}

// The session keepers started for one socket folder (they inherit CMAIL_SESSION_DIR).
std::vector<pid_t> keepers_of(const fs::path& folder) {
  std::vector<pid_t> found;
  const std::string mark = "CMAIL_SESSION_DIR=" + folder.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_bytes(entry.path() / "cmdline");
    const std::string environ_text = read_bytes(entry.path() / "environ");
    if (cmdline.find("--session-keeper") != std::string::npos &&
        std::string_view(environ_text).find(mark + '\0') != std::string_view::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

bool has_socket(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".sock") return true;
  return false;
}

// Polls holds() for up to ten seconds.
bool eventually(const std::function<bool()>& holds) {
  for (int i = 0; i < 1000; ++i) {
    if (holds()) return true;
    ::usleep(10000);
  }
  return holds();
}

class SharedSession : public Cmail {
 protected:
  // One job mail to kunde<n>, named as a dispatcher's client of this test process.
  Exit send(int port, int n, std::map<std::string, std::string> env = {}) {
    Args args = job(port);
    args[2] = "-to:kunde" + std::to_string(n) + "@example.com";
    env.emplace("CMAIL_SESSION_DIR", sockets_.string());
    env.emplace("CMAIL_PARENT_PID", std::to_string(::getpid()));
    return run_cmail(args, env, exe_);
  }
  // The connections the server saw, one per client port.
  static std::set<int> peers(const TestServer& server) {
    std::set<int> seen;
    for (int n = 1; n <= server.stored(); ++n) seen.insert(server.envelope(n)["peer"][1].get<int>());
    return seen;
  }
  void SetUp() override {
    fs::copy_file(CMAIL_EXECUTABLE, exe_);
  }
  void TearDown() override {
    for (pid_t keeper : keepers_of(sockets_)) ::kill(keeper, SIGKILL);
  }

  TempDir run_dir_;
  fs::path sockets_ = run_dir_ / "sessions";
  fs::path exe_ = install_ / "cmail.exe";
};

TEST_F(SharedSession, TheClientsOfARoundShareOneLoginUnlessSwitchedOff) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::size_t connections;
  };
  const Case cases[] = {
      {"a dispatcher's clients", {}, 1},
      {"session = no", {{"CMAIL_SESSION", "no"}}, 3},
      {"no dispatcher named (an error mail, a run by hand)", {{"CMAIL_PARENT_PID", ""}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(kFullServer);
    for (int n = 1; n <= 3; ++n) {
      const Exit exit = send(server.port(), n, c.env);
      EXPECT_EQ(exit.code, 0) << exit.err;
      EXPECT_EQ(result()["status"], "accepted") << result_text();
      EXPECT_EQ(result()["recipients"][0]["address"], "kunde" + std::to_string(n) + "@example.com");
      EXPECT_TRUE(result()["authenticated"].get<bool>());
      EXPECT_TRUE(result()["tls"].get<bool>());
      EXPECT_TRUE(result()["dsn_requested"].get<bool>());
    }
    ASSERT_EQ(server.stored(), 3);
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(server.envelope(n)["rcpt_tos"][0], "kunde" + std::to_string(n) + "@example.com");
      EXPECT_EQ(server.envelope(n)["login"], "info@firma.de");
    }
    EXPECT_EQ(peers(server).size(), c.connections);
    // The keeper holds the password in memory only: not in its command line, not in its
    // environment; and it holds no folder of the client's. It is not dumpable, so only root
    // sees its folder and environment at all.
    for (pid_t keeper : keepers_of(sockets_)) {
      const fs::path proc = "/proc/" + std::to_string(keeper);
      std::error_code ec;
      const fs::path cwd = fs::read_symlink(proc / "cwd", ec);
      if (::geteuid() == 0) EXPECT_EQ(cwd, "/");
      else EXPECT_TRUE(ec) << cwd;
      EXPECT_EQ(read_bytes(proc / "cmdline").find("ge:h@im"), std::string::npos);
      EXPECT_EQ(read_bytes(proc / "environ").find("ge:h@im"), std::string::npos);
    }
    TearDown();
  }
}

// The keeper logs in itself, so it fetches the token for each login; the mails it carries keep
// their envelope, umlauts and SMTPUTF8 included.
TEST_F(SharedSession, AKeeperFetchesATokenForEachLogin) {
  const std::string kToken = "ya29.sitzung";
  const fs::path runs = run_dir_ / "runs";
  std::ofstream(install_ / "token") << "#!/bin/sh\necho run >> '" << runs.string() << "'\necho '" << kToken << "'\n";
  fs::permissions(install_ / "token", fs::perms::owner_all);
  std::ofstream(install_ / "cmail.conf") << "cafile = " << orvex::testing::test_ca().ca_cert.string()
                                         << "\nauth = oauthbearer\ntoken_command = " << (install_ / "token").string()
                                         << "\nsession_mails = 2\n";
  TestServer server(ServerOptions().with_tls().with_oauth_token(kToken).with_dsn());
  const std::string to[] = {"kunde@b\xE4" "ckerei-m\xFCller.de", "j\xFCrgen@example.org", "kunde3@example.com"};
  for (const std::string& rcpt : to) {
    Args args = job(server.port());
    args[0] = "-host:info@firma.de@127.0.0.1:" + std::to_string(server.port());
    args[2] = "-to:" + rcpt;
    args.pop_back();  // the CA comes from cmail.conf
    const Exit exit = run_cmail(args, {{"CMAIL_SESSION_DIR", sockets_.string()},
                                       {"CMAIL_PARENT_PID", std::to_string(::getpid())}}, exe_);
    EXPECT_EQ(exit.code, 0) << exit.err;
    EXPECT_EQ(result_text().find(kToken), std::string::npos);
  }
  ASSERT_EQ(server.stored(), 3);
  EXPECT_EQ(server.envelope(1)["rcpt_tos"][0], "kunde@xn--bckerei-mller-bfb28a.de");
  EXPECT_EQ(server.envelope(1)["smtputf8"], false);
  EXPECT_EQ(server.envelope(2)["rcpt_tos"][0], "j\xC3\xBCrgen@example.org");
  EXPECT_EQ(server.envelope(2)["smtputf8"], true);
  EXPECT_EQ(server.envelope(3)["smtputf8"], false);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(server.envelope(n)["oauth"], "OAUTHBEARER");
  EXPECT_EQ(peers(server).size(), 2u) << "a fresh login after two mails";
  EXPECT_EQ(read_bytes(runs), "run\nrun\n") << "one token per login";
  for (pid_t keeper : keepers_of(sockets_)) {
    const fs::path proc = "/proc/" + std::to_string(keeper);
    EXPECT_EQ(read_bytes(proc / "cmdline").find(kToken), std::string::npos);
    EXPECT_EQ(read_bytes(proc / "environ").find(kToken), std::string::npos);
  }
}

// The socket folder decides who may hand mails to a logged-in session: one the group or others
// may use, a link to elsewhere or a file is not used; each mail then goes on its own connection.
TEST_F(SharedSession, ASocketFolderNotTheUsersAloneIsNotUsed) {
  auto folder_with_mode = [](const fs::path& f, fs::perms mode) {
    fs::create_directory(f);
    fs::permissions(f, mode);
  };
  TempDir elsewhere;
  fs::permissions(elsewhere.path(), fs::perms::owner_all);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"others may enter", [&](const fs::path& f) { folder_with_mode(f, fs::perms(0755)); }},
      {"the group may write", [&](const fs::path& f) { folder_with_mode(f, fs::perms(0770)); }},
      {"a link to a private folder", [&](const fs::path& f) { fs::create_directory_symlink(elsewhere.path(), f); }},
      {"a file", [](const fs::path& f) { orvex::testing::write_bytes(f, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sockets_);
    c.make(sockets_);
    TestServer server(kFullServer);
    for (int n = 1; n <= 2; ++n) {
      const Exit exit = send(server.port(), n);
      EXPECT_EQ(exit.code, 0) << exit.err;
      EXPECT_EQ(result()["status"], "accepted") << result_text();
      EXPECT_NE(exit.err.find("eigene Verbindung"), std::string::npos) << exit.err;
    }
    EXPECT_EQ(server.stored(), 2);
    EXPECT_EQ(peers(server).size(), 2u);
    EXPECT_TRUE(keepers_of(sockets_).empty());
    EXPECT_FALSE(has_socket(elsewhere.path()));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  }
}

// A keeper that died leaves its socket behind; one that hangs takes no mail: either way the
// client's mail goes, once.
TEST_F(SharedSession, AKilledOrStuckKeeperCostsNoMail) {
  struct Case {
    const char* name;
    int signal;
    std::size_t connections;
  };
  for (const Case& c : {Case{"killed", SIGKILL, 2}, Case{"stuck", SIGSTOP, 2}}) {
    SCOPED_TRACE(c.name);
    TestServer server(kFullServer);
    EXPECT_EQ(send(server.port(), 1).code, 0);
    const std::vector<pid_t> keepers = keepers_of(sockets_);
    ASSERT_EQ(keepers.size(), 1u);
    ::kill(keepers[0], c.signal);
    if (c.signal == SIGKILL) {
      ASSERT_TRUE(eventually([&] { return keepers_of(sockets_).empty(); }));
    }

    const Exit exit = send(server.port(), 2);
    EXPECT_EQ(exit.code, 0) << exit.err;
    EXPECT_EQ(result()["status"], "accepted") << result_text();
    EXPECT_EQ(server.stored(), 2);
    EXPECT_EQ(peers(server).size(), c.connections);
    if (c.signal == SIGSTOP) {
      // It sent on a connection of its own, and said why.
      EXPECT_NE(exit.err.find("gemeinsame Sitzung nicht nutzbar (Sitzungshalter nimmt die Mail nicht an"),
                std::string::npos)
          << exit.err;
      // Woken up, the keeper finds the client gone and sends nothing.
      ::kill(keepers[0], SIGCONT);
      ::usleep(300000);
      EXPECT_EQ(server.stored(), 2);
    } else {
      EXPECT_EQ(keepers_of(sockets_).size(), 1u) << "a new keeper took over";
    }
    TearDown();
  }
}

// The keeper ends, and removes its socket, when its dispatcher ends or no mail came for a while.
TEST_F(SharedSession, TheKeeperEndsWithItsDispatcherOrWhenIdle) {
  TestServer server(kFullServer);
  for (const bool dispatcher_ends : {true, false}) {
    SCOPED_TRACE(dispatcher_ends ? "dispatcher ends" : "idle");
    std::ofstream(install_ / "cmail.conf") << (dispatcher_ends ? "session_idle = 600\n" : "session_idle = 0.5\n");
    pid_t dispatcher = -1;
    char sleep_path[] = "/bin/sleep";
    char forever[] = "600";
    char* sleep_argv[] = {sleep_path, forever, nullptr};
    ASSERT_EQ(::posix_spawn(&dispatcher, sleep_path, nullptr, nullptr, sleep_argv, environ), 0);
    EXPECT_EQ(send(server.port(), 1, {{"CMAIL_PARENT_PID", std::to_string(dispatcher)}}).code, 0);
    EXPECT_EQ(keepers_of(sockets_).size(), 1u);
    EXPECT_TRUE(has_socket(sockets_));
    if (dispatcher_ends) {
      ::kill(dispatcher, SIGKILL);
      ::waitpid(dispatcher, nullptr, 0);
    }
    EXPECT_TRUE(eventually([&] { return keepers_of(sockets_).empty() && !has_socket(sockets_); }));
    if (!dispatcher_ends) {
      ::kill(dispatcher, SIGKILL);
      ::waitpid(dispatcher, nullptr, 0);
    }
  }
}

}  // namespace
}  // namespace cmail
