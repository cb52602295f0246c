/*
 * Tests the SMTP client against three kinds of peer: a test server that stores mail, a scripted
 * misbehaving server, and raw sockets. The DATA and xtext encoders are checked by table. Whole
 * dialogues run through send_mail, and each run checks the MailResult fields, that on_settled
 * fired exactly once, and what the server stored. The multi-mail tests drive one SmtpSession and
 * read the scripted server's event lines (CONNECTED, ACCEPTED, RSET) to prove the connection is
 * reused and that no mail is taken twice. Failures are matched on fragments of the German reason
 * texts, so a reworded reason must be changed here too.
 */
#include "client/smtp_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/message.h"
#include "testing/hostile_server.h"
#include "testing/ports.h"
#include "testing/test_ca.h"
#include "testing/test_server.h"

namespace cmail {
namespace {

using orvex::testing::ServerOptions;
using orvex::testing::TestServer;

// Each pair is input, then expected wire form. A line holding only "." becomes "..", while "c.d"
// is left alone because its dot is not at a line start. Bare LF turns into CR LF, a missing final
// break is added, and empty input yields only the terminator.
TEST(DotStuff, DoublesLeadingDotsAndTerminates) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {".a\r\n..b\r\nc.d\r\n.\r\n", "..a\r\n...b\r\nc.d\r\n..\r\n.\r\n"},
      {"no final break", "no final break\r\n.\r\n"},
      {"bare\nlf\n.x", "bare\r\nlf\r\n..x\r\n.\r\n"},
      {"", ".\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dot_stuff(in), out) << in;
}

// Plus, equals and space become "+" and two upper-case hex digits ("+" is 0x2B, so "+2B"), while
// "@" passes unchanged. Each byte of a multibyte UTF-8 character is escaped on its own.
TEST(Xtext, EncodesPlusEqualsAndNonPrintables) {
  EXPECT_EQ(xtext("a+b=c d@e"), "a+2Bb+3Dc+20d@e");
  EXPECT_EQ(xtext("\xC3\xBC"), "+C3+BC");
}

// Carries the on_settled call count with the result, so every test can check that settlement
// happens exactly once, on failure as well.
struct Sent {
  MailResult result;
  int settled = 0;
};

// Runs one complete send_mail with a fixed HELO name, envid "id-1" and every DSN flag on. The
// default TlsOptions trusts the test CA with its second field false; the insecure test passes true
// there to accept any certificate.
Sent send(int port, const std::string& host, bool starttls, const std::string& user,
         const std::string& password, const std::vector<std::string>& to,
         const std::string& message, TlsOptions tls = {orvex::testing::test_ca().ca_cert.string(), false},
         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  SessionOptions o;
  o.server = {user, password, host, static_cast<std::uint16_t>(port)};
  o.starttls = starttls;
  o.tls = tls;
  o.timeout = timeout;
  o.dsn = {true, true, true};
  o.helo_name = "client.test";
  Sent run;
  // Capturing run by reference is valid because send_mail has returned before run is copied out.
  o.on_settled = [&run](const MailResult&) { ++run.settled; };
  run.result = send_mail(o, Envelope{"from@firma.de", to, "id-1"}, message);
  return run;
}

// Body lines begin with "." and "..", so the test server must undo the dot-stuffing exactly for
// the byte-for-byte comparison after a send to hold.
const std::string kMessage =
    "Subject: test\r\n\r\n.Punkt am Zeilenanfang\r\n..zwei\r\nEnde\r\n";

// The server withholds PLAIN, so the login must use another mechanism. The password holds ":" and
// "@" to show it reaches the server unmangled, and connecting by the name localhost makes the
// certificate check run against a host name.
TEST(SmtpSession, LoginOnlyServerOverStartTlsByHostName) {
  TestServer server(ServerOptions().with_tls().with_auth("u@firma.de:p:w@rd").without_auth_mechanism("PLAIN"));
  const Sent run = send(server.port(), "localhost", true, "u@firma.de", "p:w@rd",
                       {"kunde@example.com"}, kMessage);
  EXPECT_TRUE(run.result.accepted()) << run.result.reason;
  EXPECT_EQ(run.settled, 1);
  EXPECT_TRUE(run.result.tls);
  EXPECT_TRUE(run.result.authenticated);
  // DSN is requested in the options, yet it is not reported as requested; per the header, DSN goes
  // only when the server offers it.
  EXPECT_FALSE(run.result.dsn_requested);
  EXPECT_EQ(run.result.code, 250);
  ASSERT_EQ(server.stored(), 1);
  EXPECT_EQ(server.message(1), kMessage);  // dot-stuffing undone by the server
  EXPECT_EQ(server.envelope(1)["login"], "u@firma.de");
  EXPECT_EQ(server.envelope(1)["tls"], true);
}

// A single refused recipient aborts the whole mail with that recipient's 550 as the result code.
// The other recipient keeps its 250 but is marked not accepted, since nothing was delivered.
TEST(SmtpSession, OneRefusedRecipientSendsNothing) {
  TestServer server(ServerOptions().rejecting("weg@example.com"));
  const Sent run = send(server.port(), "127.0.0.1", false, "", "",
                       {"da@example.com", "weg@example.com"}, kMessage);
  EXPECT_FALSE(run.result.accepted());
  EXPECT_EQ(run.settled, 1);
  EXPECT_NE(run.result.reason.find("weg@example.com: 550"), std::string::npos) << run.result.reason;
  EXPECT_EQ(run.result.code, 550);
  ASSERT_EQ(run.result.recipients.size(), 2u);
  EXPECT_EQ(run.result.recipients[0].code, 250);
  EXPECT_FALSE(run.result.recipients[0].accepted);
  EXPECT_EQ(run.result.recipients[1].code, 550);
  EXPECT_EQ(server.stored(), 0);
}

// Each row fails at a different point. An empty cafile leaves the test certificate untrusted, and
// "AUTH only after TLS" fails because without STARTTLS the server never advertises AUTH.
TEST(SmtpSession, DialogueFailuresGiveReasons) {
  struct Case {
    const char* name;
    ServerOptions server;
    bool starttls;
    std::string user, password;
    std::string cafile;  // a TlsOptions member here trips g++ 12's uninitialized check at -O3
    std::string reason_part;
    const char* stage;  // where it ended: "login" and before concern every mail alike
  };
  const std::string ca = orvex::testing::test_ca().ca_cert.string();
  const Case cases[] = {
      {"no STARTTLS offered", {}, true, "", "", ca, "bietet kein STARTTLS an", "starttls"},
      {"AUTH only after TLS", ServerOptions().with_tls().with_auth("u:p"), false, "u", "p", ca, "bietet keine Anmeldung (AUTH) an", "login"},
      {"wrong password", ServerOptions().with_tls().with_auth("u:p"), true, "u", "x", ca, "Anmeldung als u abgewiesen: 535", "login"},
      {"message refused", ServerOptions().rejecting_data(), false, "", "", ca, "weist die Nachricht ab: 554", "message"},
      {"untrusted CA", ServerOptions().with_tls(), true, "", "", "", "nicht vertrauenswürdig", "starttls"},
      {"certificate for another name", ServerOptions().with_tls_elsewhere(), true, "", "", ca, "nicht vertrauenswürdig", "starttls"},
      {"unreadable CA file", ServerOptions().with_tls(), true, "", "", "/nonexistent/ca.pem", "CA-Datei /nonexistent/ca.pem nicht ladbar", "starttls"},
  };
  // A fresh server per case, so stored() counts only that case's mail.
  for (const auto& c : cases) {
    TestServer server(c.server);
    const Sent run = send(server.port(), "127.0.0.1", c.starttls, c.user, c.password,
                         {"a@example.com"}, kMessage, TlsOptions{c.cafile, false});
    EXPECT_FALSE(run.result.accepted()) << c.name;
    EXPECT_EQ(run.settled, 1) << c.name;
    EXPECT_FALSE(run.result.temporary()) << c.name << ": a 5xx or a refusal of ours is final";
    EXPECT_EQ(run.result.stage, c.stage) << c.name;
    EXPECT_NE(run.result.reason.find(c.reason_part), std::string::npos)
        << c.name << ": " << run.result.reason;
    EXPECT_EQ(server.stored(), 0) << c.name;
  }
}

TEST(SmtpSession, InsecureAcceptsAnyCertificate) {
  TestServer server(ServerOptions().with_tls_elsewhere());
  const Sent run = send(server.port(), "127.0.0.1", true, "", "", {"a@example.com"}, kMessage,
                       {"", true});
  EXPECT_TRUE(run.result.accepted()) << run.result.reason;
  EXPECT_EQ(server.stored(), 1);
}

// A listening socket that never accepts: the kernel completes the connection, no greeting comes.
TEST(SmtpSession, SilentServerEndsInATimeout) {
  // The address is zeroed, so binding asks for port 0 and the kernel picks a free port, which
  // getsockname reads back. The listen backlog lets the connect complete with no accept.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The 300 ms timeout keeps the test short, and the socket is closed only after send returns, so
  // it keeps listening for the whole wait.
  const Sent run = send(ntohs(addr.sin_port), "127.0.0.1", false, "", "", {"a@b.de"}, kMessage, {},
                       std::chrono::milliseconds(300));
  ::close(fd);
  EXPECT_FALSE(run.result.accepted());
  EXPECT_NE(run.result.reason.find("Zeitüberschreitung"), std::string::npos) << run.result.reason;
  EXPECT_EQ(run.settled, 1);
}

// No login, no TLS, deadline left at its maximum and the 60 s default timeout: the least a
// dialogue needs.
SessionOptions plain_options(int port) {
  SessionOptions o;
  o.server = {"", "", "127.0.0.1", static_cast<std::uint16_t>(port)};
  o.helo_name = "client.test";
  return o;
}

// A server that never finishes a reply, fast or slowly, cannot keep the dialogue: each reply
// is capped in lines and length, and no wait passes the run's deadline.
TEST(SmtpSession, EndlessRepliesEndInAFailureWithAGermanReason) {
  struct Case {
    const char* mode;
    std::vector<std::string> options;
    const char* reason;
  };
  // "100 Zeilen" matches kMaxReplyLines. slow-greeting drips lines every 0.2 s, so each line
  // arrives well within the timeout and only the run deadline can end it. silent-after-data fails
  // after DATA, where delivery can no longer be ruled out.
  const Case cases[] = {
      {"endless-greeting", {}, "mehr als 100 Zeilen"},
      {"endless-ehlo", {}, "mehr als 100 Zeilen"},
      {"long-line", {}, "mehr als 4096 Bytes"},
      {"slow-greeting", {"--interval", "0.2"}, "für den ganzen Versand erreicht"},
      {"silent-after-data", {}, "Ausgang ungewiss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    orvex::testing::HostileServer server(c.mode, c.options);
    SessionOptions o = plain_options(server.port());
    // A 1.5 s deadline, far below the 60 s timeout, makes the deadline the bound that ends
    // slow-greeting.
    o.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int settled = 0;
    o.on_settled = [&settled](const MailResult&) { ++settled; };
    const MailResult result = send_mail(o, Envelope{"from@firma.de", {"a@b.de"}, ""}, kMessage);
    EXPECT_FALSE(result.accepted());
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    EXPECT_EQ(settled, 1);
  }
}

// One session carries mail after mail on one connection, each after an RSET.
TEST(SmtpSession, MailAfterMailOnOneConnection) {
  // With no accept delay, three sends must show one CONNECTED followed by alternating ACCEPTED and
  // RSET.
  orvex::testing::HostileServer server("slow-accept", {"--delay", "0"});
  SessionOptions o = plain_options(server.port());
  SmtpSession session(o);
  for (int i = 1; i <= 3; ++i) {
    const MailResult r = session.send(o, Envelope{"from@firma.de", {"a@b.de"}, ""}, kMessage);
    EXPECT_TRUE(r.accepted()) << i << ": " << r.reason;
  }
  EXPECT_EQ(session.mails(), 3);
  for (const char* line : {"CONNECTED", "ACCEPTED", "RSET", "ACCEPTED", "RSET", "ACCEPTED"})
    EXPECT_TRUE(server.wait_for(line, 5)) << line;
  // A one-second wait for a further CONNECTED proves the session never reopened.
  EXPECT_FALSE(server.wait_for("CONNECTED", 1)) << "a second connection";
}

// A used connection the server ends before the next mail's final "." (closed, or 421): that
// mail goes once more on a fresh connection, and no mail is taken twice.
TEST(SmtpSession, AConnectionEndedBetweenMailsIsReplacedAndNoMailGoesTwice) {
  // The server ends the connection after each mail, by dropping it or with 421. Each later mail
  // must therefore open a fresh connection, giving three connections and three acceptances.
  for (const char* mode : {"one-mail-then-drop", "one-mail-then-421"}) {
    SCOPED_TRACE(mode);
    orvex::testing::HostileServer server(mode, {"--delay", "0"});
    SessionOptions o = plain_options(server.port());
    SmtpSession session(o);
    for (int i = 1; i <= 3; ++i) {
      const MailResult r = session.send(o, Envelope{"from@firma.de", {"a@b.de"}, ""}, kMessage);
      EXPECT_TRUE(r.accepted()) << i << ": " << r.reason;
    }
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(server.wait_for("CONNECTED", 5)) << i;
      EXPECT_TRUE(server.wait_for("ACCEPTED", 5)) << i;
    }
    // A fourth ACCEPTED would mean a mail resent after its final ".".
    EXPECT_FALSE(server.wait_for("ACCEPTED", 1)) << "a mail taken twice";
  }
}

// Refusing the commit leaves the final "." unsent: the server stores nothing.
TEST(SmtpSession, NoCommitMeansNothingSent) {
  TestServer server{ServerOptions()};
  SessionOptions o = plain_options(server.port());
  int asked = 0;
  // The comma expression counts the call, then refuses the commit.
  o.may_commit = [&asked] { return ++asked, false; };
  const MailResult result = send_mail(o, Envelope{"from@firma.de", {"a@b.de"}, ""}, kMessage);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(result.accepted());
  EXPECT_NE(result.reason.find("nichts gesendet"), std::string::npos) << result.reason;
  EXPECT_EQ(server.stored(), 0);
}

TEST(SmtpSession, RefusedConnectionAndBadAddresses) {
  TestServer server{ServerOptions()};
  // A free port has no listener, so the connect is refused; that failure is temporary, unlike the
  // final refusals above.
  const int closed_port = orvex::testing::free_port();
  Sent run = send(closed_port, "127.0.0.1", false, "", "", {"a@b.de"}, kMessage);
  EXPECT_NE(run.result.reason.find("Keine Verbindung zu 127.0.0.1:"), std::string::npos) << run.result.reason;
  EXPECT_TRUE(run.result.temporary()) << "a server that is down may be up later";
  EXPECT_EQ(run.result.stage, "connect");

  // A recipient carrying CR LF and a second RCPT command is refused as an invalid address, and
  // since the server stores nothing, the injected line never became a delivery.
  run = send(server.port(), "127.0.0.1", false, "", "", {"a@b.de>\r\nRCPT TO:<c@d.de"}, kMessage);
  EXPECT_FALSE(run.result.accepted());
  EXPECT_NE(run.result.reason.find("ungültige Adresse"), std::string::npos) << run.result.reason;
  EXPECT_FALSE(run.result.temporary());
  EXPECT_EQ(server.stored(), 0);
}

}  // namespace
}  // namespace cmail
