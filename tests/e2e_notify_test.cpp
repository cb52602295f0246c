// orvex-mail --headless under systemd's notify protocol, against a datagram socket of the test as
// NOTIFY_SOCKET: ready after start-up, watchdog pings only from the main loop, stopping on SIGTERM.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/table/dbf.h"
#include "testing/e2e_support.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;

// A datagram socket bound to a path, as systemd offers it.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot bind " + path.string());
  }
  ~NotifySocket() { ::close(fd_); }
  // The next message; nullopt when none came within ms.
  std::optional<std::string> next(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// The environment systemd gives a Type=notify service with WatchdogSec=, for the next start.
struct NotifyEnvironment {
  NotifyEnvironment(const fs::path& socket, const std::string& watchdog_usec) {
    setenv("NOTIFY_SOCKET", socket.c_str(), 1);
    setenv("WATCHDOG_USEC", watchdog_usec.c_str(), 1);
  }
  ~NotifyEnvironment() {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
  }
};

TEST(Notify, ReadyThenWatchdogWhileRoundsRunThenStoppingOnSigterm) {
  auto server = start_server();
  Root root;
  root.make(server->port(), {"kunde@example.org"});
  demo::write_job(root.layout(), letter_job(1), "kunde@example.org|||Eins|||Text");
  demo::write_job(root.layout(), letter_job(2), "fremd@example.com|||Zwei|||Text");

  NotifySocket socket(root.layout().root / "notify");
  const fs::path out = root.layout().root / "service.out";
  pid_t pid = -1;
  {
    NotifyEnvironment env(root.layout().root / "notify", "400000");  // pings every 100 ms
    pid = root.start({"0.02"}, out);
  }
  std::vector<std::string> before_stop;
  bool ready = false, status = false;
  int pings_after_status = 0;
  for (int i = 0; i < 600 && pings_after_status < 3; ++i) {
    const auto m = socket.next(100);
    if (!m) continue;
    before_stop.push_back(*m);
    if (has(*m, "READY=1")) ready = true;
    if (has(*m, "WATCHDOG=1")) {
      ASSERT_TRUE(ready) << "a ping before READY=1: " << *m;
      if (status) ++pings_after_status;
    }
    if (has(*m, "STATUS=Sendelauf ")) status = true;
  }
  std::string seen;
  for (const auto& m : before_stop) seen += "[" + m + "] ";
  ASSERT_TRUE(ready) << seen << read_text(out);
  ASSERT_TRUE(status) << seen << read_text(out);
  EXPECT_EQ(pings_after_status, 3) << seen << read_text(out);
  // The first round's line: one sent, one held back, nothing waits.
  bool first_round = false;
  for (const auto& m : before_stop)
    first_round = first_round ||
                  (has(m, "STATUS=Sendelauf ") && has(m, "1 gesendet") && has(m, "1 Quarantäne") && has(m, "0 warten"));
  EXPECT_TRUE(first_round) << seen;

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  bool stopping = false;
  for (int i = 0; i < 600 && !stopping; ++i) {
    const auto m = socket.next(100);
    stopping = m && has(*m, "STOPPING=1");
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(stopping) << read_text(out);
  ASSERT_TRUE(WIFEXITED(wstatus)) << read_text(out);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << read_text(out);
}

// While start-up waits for the parameter table another program holds, the main loop does not
// run: no ping, no readiness, however long the wait (here until the retries run out).
TEST(Notify, NoPingWhileBlockedInATableRetryWait) {
  Root root;
  demo::make_root(root.layout(), demo::Server{}, {}, {});
  const fs::path parameters = root.layout().c_drive / "XARV" / "MWSTDAT.DBF";
  auto held = table::Dbf::open(parameters, table::OpenMode::Exclusive);
  ASSERT_TRUE(held);

  NotifySocket socket(root.layout().root / "notify");
  const fs::path out = root.layout().root / "service.out";
  pid_t pid = -1;
  {
    NotifyEnvironment env(root.layout().root / "notify", "200000");
    pid = root.start({"0.02"}, out);
  }
  std::vector<std::string> messages;
  int wstatus = 0;
  bool ended = false;
  for (int i = 0; i < 1200 && !ended; ++i) {
    if (const auto m = socket.next(50)) messages.push_back(*m);
    ended = waitpid(pid, &wstatus, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    FAIL() << "still waiting after a minute\n" << read_text(out);
  }
  while (const auto m = socket.next(0)) messages.push_back(*m);
  ASSERT_TRUE(WIFEXITED(wstatus)) << read_text(out);
  EXPECT_NE(WEXITSTATUS(wstatus), 0) << "the retries ran out and nobody said Yes\n" << read_text(out);
  EXPECT_TRUE(has(read_text(out), "kann nicht geöffnet werden")) << read_text(out);
  std::string seen;
  for (const auto& m : messages) seen += "[" + m + "] ";
  EXPECT_TRUE(messages.empty()) << seen;
}

}  // namespace
}  // namespace orvex::e2e
