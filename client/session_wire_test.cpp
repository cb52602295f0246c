#include "client/session_wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace cmail::wire {
namespace {

using namespace std::chrono_literals;
using orvex::Result;

struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int fd[2] = {-1, -1};
};

// Binary fields, empty ones and a mail far larger than a socket's buffer arrive as they were.
TEST(SessionWire, FramesArriveWhole) {
  Pair p;
  std::string big(3 * 1024 * 1024, 'x');
  big[17] = '\0';
  const Frame sent{Type::Job, {"120000", "", std::string("a\0b", 3), big}};
  std::thread writer([&] { EXPECT_TRUE(send(p.fd[0], sent, Clock::now() + 10s)); });
  const Result<Frame> got = receive(p.fd[1], Clock::now() + 10s);
  writer.join();
  ASSERT_TRUE(got) << got.reason();
  EXPECT_EQ(got->type, Type::Job);
  EXPECT_EQ(got->fields, sent.fields);
}

TEST(SessionWire, BrokenFramesAreRefused) {
  const std::string good = encode({Type::Result, {"ab", "c"}});
  ASSERT_TRUE(decode(good));
  const std::pair<const char*, std::string> cases[] = {
      {"cut short", good.substr(0, good.size() - 1)},
      {"field longer than the frame", std::string("\0\0\0\x06R\0\0\0\x09" "a", 10)},
      {"field length cut", std::string("\0\0\0\x03R\0\0", 7)},
      {"nothing", ""},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(decode(bytes)) << name;
}

// A peer that is gone or silent ends the wait with a reason; it never hangs or kills us.
TEST(SessionWire, AGoneOrSilentPeerIsAReason) {
  {
    Pair p;
    const auto started = Clock::now();
    const Result<Frame> got = receive(p.fd[1], Clock::now() + 200ms);
    EXPECT_FALSE(got);
    EXPECT_EQ(got.reason(), "keine Antwort in der Zeit");
    EXPECT_GE(Clock::now() - started, 200ms);
  }
  {
    Pair p;
    ::close(p.fd[0]);
    p.fd[0] = -1;
    const Result<Frame> got = receive(p.fd[1], Clock::now() + 5s);
    EXPECT_FALSE(got);
    EXPECT_EQ(got.reason(), "Verbindung beendet");
    // Writing to it gives a reason, not SIGPIPE.
    EXPECT_FALSE(send(p.fd[1], {Type::Ask, {}}, Clock::now() + 5s));
  }
  {
    // A length past the limit is not believed (nothing that large is allocated).
    Pair p;
    const std::string huge("\x7F\xFF\xFF\xFFJ", 5);
    ASSERT_EQ(::write(p.fd[0], huge.data(), huge.size()), 5);
    const Result<Frame> got = receive(p.fd[1], Clock::now() + 5s);
    EXPECT_FALSE(got);
    EXPECT_NE(got.reason().find("unzulässiger Länge"), std::string::npos) << got.reason();
  }
}

TEST(SessionWire, ResultsKeepEveryField) {
  MailResult r;
  r.verdict = Verdict::Temporary;
  r.stage = "rcpt";
  r.reason = "Empfänger abgewiesen: b@c.de: 451 4.7.1 später";
  r.server = "[::1]:587";
  r.greeting = "mail.example ESMTP";
  r.recipients = {{"a@c.de", false, 250, "OK (nicht gesendet)"}, {"b@c.de", false, 451, "später"}};
  r.code = 451;
  r.text = "später";
  r.message_id = "<1@firma.de>";
  r.tls = r.authenticated = r.dsn_requested = true;
  r.refusal = Refusal::TokenUnavailable;
  const Result<MailResult> back = result_from(result_fields(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(result_fields(*back), result_fields(r));
  EXPECT_EQ(back->refusal, Refusal::TokenUnavailable);
  EXPECT_FALSE(result_from({"1", "0"}));
}

}  // namespace
}  // namespace cmail::wire
