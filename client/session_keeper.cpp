/*
 * Runs the session keeper process. It reads its settings from one config frame, then serves one
 * client connection at a time. Each handed-over mail goes through a single SmtpSession that stays
 * logged in between mails. During a send, stage, log and commit-question frames go back to the
 * client, and the client's answer decides whether the final "." is sent. The loop ends on idle
 * time, lifetime, the dispatcher's death or a termination signal. The keeper then removes its
 * socket under the lock and still serves connections already queued. config_fields and config_from
 * map the settings to 19 wire fields and back.
 */
#include "client/session_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "client/session_wire.h"

namespace cmail {

using Clock = std::chrono::steady_clock;

namespace {

long long number(const std::string& s) {
  char* end = nullptr;
  const long long n = std::strtoll(s.c_str(), &end, 10);
  // Only a complete decimal string counts: "", "12x" and other text give -1. Every caller rejects
  // that value, since each requires a positive or non-negative number.
  return end != s.c_str() && *end == '\0' ? n : -1;
}

// The token program's words in one field: no word holds a NUL.
std::string joined(const std::vector<std::string>& words) {
  std::string all;
  // For example, {"a","b"} gives "a\0b", and split_joined turns it back into the two words.
  for (const auto& w : words) all += (all.empty() ? "" : std::string(1, '\0')) + w;
  return all;
}

std::vector<std::string> split_joined(const std::string& all) {
  std::vector<std::string> words;
  if (all.empty()) return words;
  for (std::size_t start = 0;;) {
    const auto end = all.find('\0', start);
    // When no NUL is left, find returns npos and substr takes the rest of the string.
    words.push_back(all.substr(start, end - start));
    if (end == std::string::npos) return words;
    start = end + 1;
  }
}

// A client that connected gets this long to hand over its mail.
constexpr std::chrono::seconds kHandOver{5};

class Keeper {
 public:
  Keeper(KeeperConfig config, int listen_fd) : config_(std::move(config)), listen_(listen_fd), session_(config_.session) {}
  int run();

 private:
  void serve(int fd);
  bool dispatcher_alive() const;
  // New clients start a keeper of their own from now on.
  void withdraw();

  const KeeperConfig config_;
  const int listen_;
  SmtpSession session_;
  int pidfd_ = -1;
  int signals_ = -1;
};

bool Keeper::dispatcher_alive() const {
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    // A pidfd becomes readable when its process exits, so zero ready descriptors means the
    // dispatcher lives.
    return ::poll(&p, 1, 0) == 0;
  }
  // Without a pidfd, kill with signal 0 only checks that the process exists; EPERM still means it
  // exists.
  return ::kill(config_.dispatcher, 0) == 0 || errno == EPERM;
}

void Keeper::withdraw() {
  const int lock = ::open(config_.lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  // The lock orders this removal against clients starting a keeper. The inode check spares a newer
  // keeper's socket at the same path.
  if (lock >= 0) ::flock(lock, LOCK_EX);
  struct stat st{};
  if (::lstat(config_.socket_path.c_str(), &st) == 0 && st.st_ino == config_.socket_inode)
    ::unlink(config_.socket_path.c_str());
  if (lock >= 0) ::close(lock);
}

void Keeper::serve(int fd) {
  // A connection from another user is closed without being served.
  if (!wire::peer_is_us(fd)) return;
  const orvex::Result<wire::Frame> job = wire::receive(fd, Clock::now() + kHandOver);
  // deadline, verbose, DSN letters, envelope id, sender, message, SMTPUTF8, recipients...
  if (!job || job->type != wire::Type::Job || job->fields.size() < 8) return;
  const auto& f = job->fields;
  const long long left_ms = number(f[0]);
  if (left_ms <= 0) return;
  SessionOptions o = config_.session;
  o.deadline = Clock::now() + std::chrono::milliseconds(left_ms);
  // The client sends S, F and D for success, failure and delay notices; for example, "SF" asks for
  // the first two only.
  o.dsn = {f[2].find('S') != std::string::npos, f[2].find('F') != std::string::npos,
           f[2].find('D') != std::string::npos};
  Envelope envelope{f[4], {f.begin() + 7, f.end()}, f[3], f[6] == "1"};
  // Taken tells the client the mail is in the keeper's hands before any SMTP traffic for it
  // starts.
  if (!wire::send(fd, {wire::Type::Taken, {}}, Clock::now() + kHandOver)) return;

  // A client that went away is asked nothing more; its question before the "." then says no.
  bool gone = false;
  auto tell = [&](wire::Type type, std::string text) {
    // After the first failed send to the client, no further frames are tried.
    if (!gone) gone = !wire::send(fd, {type, {std::move(text)}}, o.deadline);
  };
  o.on_stage = [&](const char* stage) { tell(wire::Type::Stage, stage); };
  if (f[1] == "1") o.log = [&](std::string_view line) { tell(wire::Type::Log, std::string(line)); };
  o.may_commit = [&] {
    if (gone || !wire::send(fd, {wire::Type::Ask, {}}, o.deadline)) return false;
    // The answer may arrive up to one second after the mail's deadline.
    const orvex::Result<wire::Frame> answer = wire::receive(fd, o.deadline + std::chrono::seconds(1));
    // Anything except a single-field Commit frame holding "Y", a timeout included, keeps the "."
    // from going out.
    return answer && answer->type == wire::Type::Commit && answer->fields.size() == 1 && answer->fields[0] == "Y";
  };
  const MailResult result = session_.send(o, envelope, f[5]);
  (void)wire::send(fd, {wire::Type::Result, wire::result_fields(result)}, Clock::now() + kHandOver);
  // After mails_per_session mails the session quits, so the next mail logs in afresh.
  if (session_.open() && session_.mails() >= config_.mails_per_session) session_.quit(nullptr, SmtpSession::kGoodbye);
  // A connection that may not take another mail says goodbye now, not when the next one comes.
  if (!session_.open()) session_.quit(nullptr, SmtpSession::kGoodbye);
}

int Keeper::run() {
  // pidfd_open gives ESRCH when the dispatcher is already gone. Other failures leave pidfd_
  // negative, which poll ignores, and kill polling takes over.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, config_.dispatcher, 0));
  if (pidfd_ < 0 && errno == ESRCH) return 0;
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  // run_keeper blocked these signals, so they queue and make this descriptor readable instead of
  // ending a mail midway.
  signals_ = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);

  const auto started = Clock::now();
  auto last = started;
  for (;;) {
    const auto now = Clock::now();
    // For example, with idle 5 s and lifetime 10 min, the loop stops 5 s after the last client or
    // 10 min after start, whichever comes first.
    const auto until = std::min(last + config_.idle, started + config_.lifetime);
    if (now >= until || !dispatcher_alive()) break;
    pollfd p[3] = {{listen_, POLLIN, 0}, {pidfd_, POLLIN, 0}, {signals_, POLLIN, 0}};
    // Without a pidfd the dispatcher is looked after twice a second.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    const int n = ::poll(p, 3, static_cast<int>(pidfd_ >= 0 ? wait : std::min<long long>(wait, 500)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    // A readable pidfd or signalfd ends the loop; the signal itself is never read.
    if (p[1].revents != 0 || p[2].revents != 0) break;
    if (p[0].revents & POLLIN) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
      // Idle time counts from the end of the last served mail, not from its start.
      last = Clock::now();
    }
  }
  withdraw();
  // Whoever connected before the socket was removed is still served.
  ::fcntl(listen_, F_SETFL, ::fcntl(listen_, F_GETFL) | O_NONBLOCK);
  for (int fd; (fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    serve(fd);
    ::close(fd);
  }
  ::close(listen_);
  session_.quit(nullptr, SmtpSession::kGoodbye);
  return 0;
}

}  // namespace

std::vector<std::string> config_fields(const KeeperConfig& c) {
  const auto& s = c.session;
  return {s.server.user,
          s.server.password,
          s.server.host,
          std::to_string(s.server.port),
          wire::flag(s.starttls),
          s.tls.cafile,
          wire::flag(s.tls.insecure),
          std::to_string(s.timeout.count()),
          s.helo_name,
          std::to_string(c.mails_per_session),
          std::to_string(c.idle.count()),
          std::to_string(c.lifetime.count()),
          std::to_string(c.dispatcher),
          c.socket_path,
          std::to_string(c.socket_inode),
          c.lock_path,
          wire::flag(s.implicit_tls),
          std::string(login_method_word(s.login)),
          joined(s.token_command)};
}

orvex::Result<KeeperConfig> config_from(const std::vector<std::string>& f) {
  // Exactly 19 fields are expected, the count config_fields produces.
  if (f.size() != 19) return orvex::Failure{"Einstellungen des Sitzungshalters unvollständig"};
  KeeperConfig c;
  auto& s = c.session;
  s.server.user = f[0];
  s.server.password = f[1];
  s.server.host = f[2];
  const long long port = number(f[3]), timeout = number(f[7]), mails = number(f[9]), idle = number(f[10]),
                  lifetime = number(f[11]), dispatcher = number(f[12]), inode = number(f[14]);
  // The inode may be 0; every other number must be positive, and the port at most 65535.
  if (port <= 0 || port > 65535 || timeout <= 0 || mails <= 0 || idle <= 0 || lifetime <= 0 || dispatcher <= 0 ||
      inode < 0)
    return orvex::Failure{"Einstellungen des Sitzungshalters fehlerhaft"};
  s.server.port = static_cast<std::uint16_t>(port);
  s.starttls = f[4] == "1";
  s.tls = {f[5], f[6] == "1"};
  s.timeout = std::chrono::milliseconds(timeout);
  s.helo_name = f[8];
  // The count is capped at a million, so the cast to int cannot overflow.
  c.mails_per_session = static_cast<int>(std::min(mails, 1000000LL));
  c.idle = std::chrono::milliseconds(idle);
  c.lifetime = std::chrono::milliseconds(lifetime);
  c.dispatcher = static_cast<pid_t>(dispatcher);
  c.socket_path = f[13];
  c.socket_inode = static_cast<std::uint64_t>(inode);
  c.lock_path = f[15];
  s.implicit_tls = f[16] == "1";
  const std::optional<LoginMethod> login = login_method(f[17]);
  if (!login) return orvex::Failure{"Einstellungen des Sitzungshalters fehlerhaft"};
  s.login = *login;
  s.token_command = split_joined(f[18]);
  return c;
}

int run_keeper(int listen_fd, int config_fd) {
  // The password lives in this process: no core dump, no debugger of the same user.
  ::prctl(PR_SET_DUMPABLE, 0);
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  // A mail under way is finished first: the signals are read between mails.
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const orvex::Result<wire::Frame> frame = wire::receive(config_fd, Clock::now() + kHandOver);
  ::close(config_fd);
  // Only a Config frame is accepted; anything else, or a timeout, ends the keeper with 1.
  if (!frame || frame->type != wire::Type::Config) return 1;
  orvex::Result<KeeperConfig> config = config_from(frame->fields);
  if (!config) return 1;
  Keeper keeper(std::move(*config), listen_fd);
  return keeper.run();
}

}  // namespace cmail
