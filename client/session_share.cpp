#include "client/session_share.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/run_guard.h"
#include "client/session_wire.h"

extern char** environ;

namespace cmail {

using Clock = std::chrono::steady_clock;

namespace {

// How long a keeper may take to accept a mail before the client sends on its own.
constexpr std::chrono::seconds kTakeWait{5};
// Starting or removing a keeper takes milliseconds; a lock held longer is someone stuck.
constexpr std::chrono::seconds kLockWait{3};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

orvex::Result<> private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return orvex::Failure{"Ordner " + folder.string() + " nicht anlegbar: " + errno_text()};
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return orvex::Failure{folder.string() + ": " + errno_text()};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return orvex::Failure{"Ordner " + folder.string() + " gehört nicht allein diesem Benutzer"};
  return {};
}

// The keeper for exactly this login, these settings, this dispatcher and this user. Two FNV-1a
// hashes, not a cryptographic one: loading a crypto library's configuration would cost more than
// the rest of a client's start, and only this user can see the names.
std::string socket_name(const KeeperConfig& keeper) {
  std::string key = "orvex-cmail-session 2";
  for (const auto& field : config_fields(keeper)) key += '\0' + field;
  key += '\0' + std::to_string(::geteuid());
  for (const char* trust : {"SSL_CERT_FILE", "SSL_CERT_DIR"})
    if (const char* v = std::getenv(trust)) key += '\0' + std::string(v);
  std::string name;
  for (std::uint64_t hash : {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL}) {
    for (unsigned char c : key) hash = (hash ^ c) * 0x100000001b3ULL;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    name += hex;
  }
  return name + ".sock";
}

orvex::Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return orvex::Failure{"Pfad zu lang für einen Socket: " + path};
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// The keeper's socket, or -1 with errno when nobody listens there.
int connect_to(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

orvex::Result<> lock_within(int fd, std::chrono::milliseconds bound) {
  const auto by = Clock::now() + bound;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return orvex::Failure{errno_text()};
    if (Clock::now() >= by) return orvex::Failure{"Sperre der Sitzungen wird festgehalten"};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

// The listening socket is made here, so a client may connect the moment we return; the keeper
// takes it over as descriptor 3 and gets its settings through descriptor 4.
orvex::Result<> start_keeper(KeeperConfig& keeper, const sockaddr_un& address, const std::string& program) {
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return orvex::Failure{errno_text()};
  ::unlink(address.sun_path);  // a keeper that died without removing it
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0)
    return orvex::Failure{"Socket " + keeper.socket_path + ": " + errno_text()};
  struct stat st{};
  if (::lstat(address.sun_path, &st) != 0) return orvex::Failure{errno_text()};
  keeper.socket_inode = st.st_ino;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return orvex::Failure{errno_text()};
  Fd ours(pair[0]), theirs(pair[1]);

  // Everything the child needs is made before fork: between fork and exec only plain calls.
  // Shown by ps under the program's own name; started through program, which may be /proc/self/exe.
  std::error_code ec;
  const std::string shown = std::filesystem::canonical(program, ec).string();
  char* const argv[] = {const_cast<char*>(ec ? program.c_str() : shown.c_str()), const_cast<char*>(kKeeperArgument),
                        nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "CMAIL_PASSWORD", 14) != 0) envp.push_back(*e);
  envp.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);

  const pid_t pid = ::fork();
  if (pid < 0) return orvex::Failure{errno_text()};
  if (pid == 0) {
    // Its own session: a stop meant for this client's process group does not reach the keeper.
    ::setsid();
    // Holds no folder of the client's (a data drive that is to be unmounted, say).
    if (::chdir("/") != 0) ::_exit(127);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int listen_copy = ::fcntl(listener.get(), F_DUPFD, 10);
    const int config_copy = ::fcntl(theirs.get(), F_DUPFD, 10);
    const int null = ::open("/dev/null", O_RDWR);
    if (listen_copy < 0 || config_copy < 0 || null < 0) ::_exit(127);
    for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null, std_fd);
    ::dup2(listen_copy, kKeeperListenFd);
    ::dup2(config_copy, kKeeperConfigFd);
    // Nothing else of ours: not the job's lock file, not the password pipe, not the result file.
    if (::syscall(SYS_close_range, kKeeperConfigFd + 1, ~0U, 0) != 0)
      for (int fd = kKeeperConfigFd + 1; fd < 4096; ++fd) ::close(fd);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  theirs.release();
  ::close(pair[1]);
  return wire::send(ours.get(), {wire::Type::Config, config_fields(keeper)}, Clock::now() + kTakeWait);
}

}  // namespace

std::filesystem::path session_folder(const EnvLookup& env) {
  if (const char* dir = env("CMAIL_SESSION_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* run = env("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') return std::filesystem::path(run) / "orvex-cmail";
  return "/tmp/orvex-cmail-" + std::to_string(::geteuid());
}

orvex::Result<MailResult> send_shared(KeeperConfig keeper, const std::filesystem::path& folder,
                                      const std::string& program, const SessionOptions& job,
                                      const Envelope& envelope, const std::string& message) {
  if (message.size() + 4096 > wire::kMaxFrame) return orvex::Failure{"Nachricht zu groß für die gemeinsame Sitzung"};
  // The keeper works from "/".
  if (!keeper.session.tls.cafile.empty()) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(keeper.session.tls.cafile, ec);
    if (!ec) keeper.session.tls.cafile = absolute.string();
  }
  if (auto made = private_folder(folder); !made) return orvex::Failure{made.reason()};
  keeper.socket_path = (folder / socket_name(keeper)).string();
  keeper.lock_path = (folder / "keeper.lock").string();
  const orvex::Result<sockaddr_un> address = address_of(keeper.socket_path);
  if (!address) return orvex::Failure{address.reason()};

  int linked = -1;
  {
    Fd lock(::open(keeper.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return orvex::Failure{keeper.lock_path + ": " + errno_text()};
    if (auto locked = lock_within(lock.get(), kLockWait); !locked) return orvex::Failure{locked.reason()};
    int fd = connect_to(*address);
    if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED)) {
      if (auto started = start_keeper(keeper, *address, program); !started)
        return orvex::Failure{"Sitzungshalter nicht gestartet: " + started.reason()};
      fd = connect_to(*address);
    }
    if (fd < 0) return orvex::Failure{"Sitzungshalter nicht erreichbar: " + errno_text()};
    linked = fd;
  }
  const Fd link(linked);
  if (!wire::peer_is_us(link.get())) return orvex::Failure{"Sitzungshalter gehört einem anderen Benutzer"};

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - Clock::now()).count();
  if (left <= 0) return orvex::Failure{"Zeitlimit erreicht"};
  std::string dsn;
  if (job.dsn.success) dsn += 'S';
  if (job.dsn.failure) dsn += 'F';
  if (job.dsn.delay) dsn += 'D';
  wire::Frame mail{wire::Type::Job, {std::to_string(left), job.log ? "1" : "0", dsn, envelope.envid, envelope.from, message,
                                     wire::flag(envelope.smtputf8)}};
  mail.fields.insert(mail.fields.end(), envelope.to.begin(), envelope.to.end());
  const auto take_by = Clock::now() + kTakeWait;
  if (auto sent = wire::send(link.get(), mail, take_by); !sent)
    return orvex::Failure{"Sitzungshalter nimmt die Mail nicht an: " + sent.reason()};
  if (auto taken = wire::receive(link.get(), take_by); !taken || taken->type != wire::Type::Taken)
    return orvex::Failure{"Sitzungshalter nimmt die Mail nicht an" + (taken ? std::string() : ": " + taken.reason())};

  // The run guard ends this process long before; the bound only keeps a stray wait finite.
  const auto by = job.deadline + RunGuard::kGrace + std::chrono::seconds(5);
  bool committed = false;
  for (;;) {
    orvex::Result<wire::Frame> frame = wire::receive(link.get(), by);
    if (!frame || frame->type == wire::Type::Result) {
      if (frame) {
        if (orvex::Result<MailResult> result = wire::result_from(frame->fields)) return result;
      }
      const std::string why = frame ? "Antwort unlesbar" : frame.reason();
      if (!committed) return orvex::Failure{"Sitzungshalter brach ab (" + why + "); nichts gesendet"};
      MailResult open;
      open.server = server_text(keeper.session.server);
      for (const auto& to : envelope.to) open.recipients.push_back({to, false, 0, ""});
      open.verdict = Verdict::Temporary;
      open.stage = "message";
      open.reason = "Ausgang ungewiss: die Nachricht ging ganz an den Server, die Antwort des Sitzungshalters blieb aus (" +
                    why + "); ein späterer Versuch kann sie doppelt zustellen";
      return open;
    }
    const auto& f = frame->fields;
    switch (frame->type) {
      case wire::Type::Stage:
        if (job.on_stage && !f.empty()) {
          // The guard keeps the pointer only while it copies it.
          job.on_stage(f[0].c_str());
        }
        break;
      case wire::Type::Log:
        if (job.log && !f.empty()) job.log(f[0]);
        break;
      case wire::Type::Ask: {
        const bool go = !job.may_commit || job.may_commit();
        committed = go;
        if (auto answered = wire::send(link.get(), {wire::Type::Commit, {go ? "Y" : "N"}}, by); !answered && !go)
          return orvex::Failure{"Versand abgebrochen; nichts gesendet"};
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace cmail
