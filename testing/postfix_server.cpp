/*
 * Starts a private Postfix instance from a temporary folder and reads its behaviour back out of
 * its own maillog. The constructor writes main.cf, master.cf and a Cyrus sasldb under the folder,
 * then runs postfix start through run(), which forks and execs with pipes for input and output.
 * The destructor stops the master and kills it if it lingers. configure() edits main.cf with
 * postconf and waits for the reload to appear in the log. The log readers parse log() afresh on
 * each call, and end_sessions() finds the master's smtpd children through /proc, using the pid
 * file in the queue folder.
 */
#include "testing/postfix_server.h"

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/command.h"
#include "testing/file_bytes.h"
#include "testing/ports.h"
#include "testing/test_ca.h"

namespace orvex::testing {

namespace fs = std::filesystem;

namespace {

// Absolute paths, since run() uses execv, which does not search PATH; unavailable() checks that
// each one is executable.
constexpr const char* kPostfix = "/usr/sbin/postfix";
constexpr const char* kPostconf = "/usr/sbin/postconf";
constexpr const char* kSaslpasswd = "/usr/sbin/saslpasswd2";

// Runs a program with stdin from `input`, stdout and stderr into `output`; its exit code.
int run(const std::vector<std::string>& args, const std::string& input, std::string* output) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child wires the pipes to stdin, stdout and stderr and closes all four originals, so its
  // stdin reaches end of file once the parent closes its write end.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null-terminated argv, and argv[0] is the program path itself; if execv
    // returns, the child exits with 127, which callers treat as failure.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The whole input is written before any output is read, then the write end is closed so the
  // program sees end of file; saslpasswd2 gets its password this way.
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // Output is drained to end of file before waitpid, so a program that writes a lot cannot block
  // on a full pipe while the parent waits.
  const std::string text = orvex::testing::read_to_end(out[0]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = text;
  // A program ended by a signal reports 128, which every caller here treats as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void write_text(const fs::path& p, const std::string& text) {
  // Binary mode keeps the text byte for byte; a failed open or write throws with the path.
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  // Matches do not overlap, because the search resumes after each match: "aa" occurs once in
  // "aaa".
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

}  // namespace

std::string PostfixServer::unavailable() {
  if (::geteuid() != 0) return "Postfix needs root for its queue (the tests run as root in CI)";
  for (const char* program : {kPostfix, kPostconf, kSaslpasswd})
    if (::access(program, X_OK) != 0) return std::string(program) + " is missing (scripts/install-deps)";
  if (::getpwnam("postfix") == nullptr) return "there is no user postfix";
  return {};
}

PostfixServer::PostfixServer(const PostfixOptions& options) {
  // Throws before anything is created or configured, so nothing is set up when Postfix cannot run
  // here.
  if (const std::string why = unavailable(); !why.empty()) throw std::runtime_error(why);
  const fs::path root = dir_.path();
  conf_ = root / "conf";
  // The postfix user reads below here after it dropped root.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(conf_ / "sasl");
  fs::create_directories(root / "queue");
  fs::create_directories(root / "data");
  // Not null here, because unavailable() already found this user.
  const passwd* pf = ::getpwnam("postfix");
  // The data folder goes to the postfix user, which writes there after dropping root.
  if (::chown((root / "data").c_str(), pf->pw_uid, pf->pw_gid) != 0) throw std::runtime_error("chown data failed");

  port_ = orvex::testing::free_port();
  // free_port() releases the port it found, so a second call may return the same one; the loop
  // draws again until the two listeners differ.
  if (options.tls_wrapper) {
    do wrapper_port_ = orvex::testing::free_port();
    while (wrapper_port_ == port_);
  }
  const std::string r = root.string();
  const auto& cert = test_ca().server;
  std::string main_cf =
      "compatibility_level = 3.6\n"
      "queue_directory = " + r + "/queue\n"
      "data_directory = " + r + "/data\n"
      "mail_owner = postfix\n"
      "setgid_group = postdrop\n"
      "myhostname = mail.orvex.test\n"
      "mydomain = orvex.test\n"
      "myorigin = orvex.test\n"
      "mydestination =\n"
      "inet_interfaces = 127.0.0.1\n"
      "inet_protocols = ipv4\n"
      // Not the loopback: 127.0.0.1 must log in and is not exempt from the rate limits.
      "mynetworks = 192.0.2.1/32\n"
      "smtpd_client_event_limit_exceptions =\n"
      "relayhost =\n"
      // The error transport would make smtpd refuse every recipient; discard takes and drops.
      "default_transport = discard:Testinstanz\n"
      "local_transport = discard:Testinstanz\n"
      "alias_maps =\n"
      "alias_database =\n"
      "biff = no\n"
      "maillog_file = " + r + "/maillog\n"
      "maillog_file_prefixes = " + r + "\n"
      "smtpd_tls_cert_file = " + cert.cert.string() + "\n"
      "smtpd_tls_key_file = " + cert.key.string() + "\n"
      "smtpd_tls_security_level = may\n"
      "smtpd_tls_auth_only = yes\n"
      "smtpd_sasl_auth_enable = yes\n"
      "smtpd_sasl_type = cyrus\n"
      "smtpd_sasl_path = smtpd\n"
      // Debian's Postfix reads smtpd.conf from $config_directory/sasl whatever this says.
      "cyrus_sasl_config_path = " + (conf_ / "sasl").string() + "\n"
      "smtpd_sasl_local_domain = orvex.test\n"
      "smtpd_relay_restrictions = permit_sasl_authenticated, reject\n";
  // Caller lines come after the built-in ones, and a repeated key takes its later setting.
  for (const auto& line : options.main_cf) main_cf += line + "\n";
  write_text(conf_ / "main.cf", main_cf);

  // Every service as in Debian's master.cf, none chrooted, plus our listeners and the log daemon.
  const std::string wrapper =
      options.tls_wrapper ? "127.0.0.1:" + std::to_string(wrapper_port_) +
                                " inet n - n - - smtpd -o smtpd_tls_wrappermode=yes -o smtpd_tls_security_level=encrypt\n"
                          : "";
  // The first line is the plain STARTTLS listener on port_, followed by the optional wrapper line,
  // both bound to 127.0.0.1.
  write_text(conf_ / "master.cf",
             "127.0.0.1:" + std::to_string(port_) + " inet n - n - - smtpd\n" + wrapper +
             "pickup    unix  n - n 60 1 pickup\n"
             "cleanup   unix  n - n - 0 cleanup\n"
             "qmgr      unix  n - n 300 1 qmgr\n"
             "tlsmgr    unix  - - n 1000? 1 tlsmgr\n"
             "rewrite   unix  - - n - - trivial-rewrite\n"
             "bounce    unix  - - n - 0 bounce\n"
             "defer     unix  - - n - 0 bounce\n"
             "trace     unix  - - n - 0 bounce\n"
             "verify    unix  - - n - 1 verify\n"
             "flush     unix  n - n 1000? 0 flush\n"
             "proxymap  unix  - - n - - proxymap\n"
             "showq     unix  n - n - - showq\n"
             "error     unix  - - n - - error\n"
             "retry     unix  - - n - - error\n"
             "discard   unix  - - n - - discard\n"
             "anvil     unix  - - n - 1 anvil\n"
             "scache    unix  - - n - 1 scache\n"
             "postlog   unix-dgram n - n - 1 postlogd\n");

  const fs::path sasldb = conf_ / "sasl" / "sasldb2";
  // smtpd.conf sits in conf/sasl, the folder main.cf names in cyrus_sasl_config_path.
  write_text(conf_ / "sasl" / "smtpd.conf", "pwcheck_method: auxprop\nauxprop_plugin: sasldb\nsasldb_path: " +
                                                sasldb.string() + "\nmech_list: PLAIN LOGIN\n");
  std::string said;
  // -c creates the user in the realm orvex.test, and -p reads the password from stdin, which run()
  // feeds from options.password.
  if (run({kSaslpasswd, "-f", sasldb.string(), "-u", "orvex.test", "-c", "-p", options.user}, options.password,
          &said) != 0)
    throw std::runtime_error("saslpasswd2 failed: " + said);
  // smtpd reads the sasldb as the postfix user, so the file must belong to that user.
  if (::chown(sasldb.c_str(), pf->pw_uid, pf->pw_gid) != 0) throw std::runtime_error("chown sasldb failed");

  // A start failure carries both postfix's output and whatever the maillog holds so far.
  if (run({kPostfix, "-c", conf_.string(), "start"}, {}, &said) != 0)
    throw std::runtime_error("postfix start failed: " + said + "\n" + log());
  // Set only once the master is up; the destructor stops nothing unless it is set.
  started_ = true;
}

PostfixServer::~PostfixServer() {
  if (!started_) return;
  // The pid is read before stop because the master is then watched until it exits; if no number is
  // read, master stays 0 and both the wait and the kill are skipped.
  const fs::path pid_file = dir_.path() / "queue" / "pid" / "master.pid";
  std::istringstream in(orvex::testing::read_bytes(pid_file));
  pid_t master = 0;
  in >> master;
  std::string said;
  run({kPostfix, "-c", conf_.string(), "stop"}, {}, &said);
  // Its files go with the folder: wait until the master has gone, and make sure it does.
  for (int i = 0; master > 0 && i < 1000 && ::kill(master, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // After up to 1000 checks 10 ms apart, about ten seconds, a master that is still alive gets
  // postfix abort and then SIGKILL.
  if (master > 0 && ::kill(master, 0) == 0) {
    run({kPostfix, "-c", conf_.string(), "abort"}, {}, &said);
    ::kill(master, SIGKILL);
  }
}

void PostfixServer::postfix(const std::vector<std::string>& args) const {
  // Every command gets -c with this instance's folder, so the system's own configuration is not
  // used.
  std::vector<std::string> all = {kPostfix, "-c", conf_.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::string said;
  if (run(all, {}, &said) != 0) throw std::runtime_error("postfix " + args.front() + " failed: " + said);
}

void PostfixServer::configure(const std::vector<std::string>& settings) {
  // -e edits main.cf in place, one "key = value" per argument.
  std::vector<std::string> args = {kPostconf, "-c", conf_.string(), "-e"};
  args.insert(args.end(), settings.begin(), settings.end());
  std::string said;
  if (run(args, {}, &said) != 0) throw std::runtime_error("postconf -e failed: " + said);
  // Reload lines are counted before the reload, so an earlier reload's line cannot satisfy the
  // wait: with 2 such lines already logged, it waits for a third.
  const int reloads = count(log(), "reload -- version");
  postfix({"reload"});
  if (!wait_for_log([&](const std::string& l) { return count(l, "reload -- version") > reloads; }))
    throw std::runtime_error("postfix reload did not show in the log");
}

// Read whole on every call, from the path main.cf sets as maillog_file.
std::string PostfixServer::log() const { return orvex::testing::read_bytes(dir_.path() / "maillog"); }

std::vector<std::string> PostfixServer::delivered() const {
  // Postfix's own notices (DSN, bounces) come from the null sender; they are not mails of ours.
  std::set<std::string> notices;
  std::vector<std::pair<std::string, std::string>> handed;  // queue id, recipient
  std::istringstream lines(log());
  for (std::string line; std::getline(lines, line);) {
    const auto id_at = line.find("]: ");
    if (id_at == std::string::npos) continue;
    const auto id_end = line.find(": ", id_at + 3);
    if (id_end == std::string::npos) continue;
    const std::string id = line.substr(id_at + 3, id_end - id_at - 3);
    // A qmgr line with an empty sender marks that queue id as one of Postfix's own notices.
    if (line.find("postfix/qmgr[") != std::string::npos && line.compare(id_end, 10, ": from=<>,") == 0)
      notices.insert(id);
    if (line.find("postfix/discard[") == std::string::npos) continue;
    const auto open = line.find(" to=<", id_end);
    const auto close = line.find('>', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    handed.emplace_back(id, line.substr(open + 5, close - open - 5));
  }
  // Notices are filtered only after the whole log is read, so the order of qmgr and discard lines
  // does not matter; recipients keep log order, and a repeated recipient appears each time.
  std::vector<std::string> to;
  for (const auto& [id, rcpt] : handed)
    if (!notices.count(id)) to.push_back(rcpt);
  return to;
}

int PostfixServer::count_in_log(const std::string& part) const { return count(log(), part); }

int PostfixServer::failed_logins() const { return count(log(), "authentication failed"); }

PostfixServer::Sessions PostfixServer::sessions() const {
  Sessions seen;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) {
    if (line.find("]: disconnect from ") == std::string::npos) continue;
    ++seen.ended;
    // "... ehlo=2 starttls=1 auth=1 mail=50 ...": auth=N counts successful logins.
    const auto auth = line.find(" auth=");
    // atoi reads only the leading digits, so "auth=1/2" counts 1; a disconnect line without auth=
    // ends a session without adding logins.
    if (auth != std::string::npos) seen.logins += std::atoi(line.c_str() + auth + 6);
  }
  return seen;
}

int PostfixServer::end_sessions() const {
  // Only direct smtpd children of this instance's master are killed, so other Postfix processes on
  // the machine are left alone.
  std::istringstream in(orvex::testing::read_bytes(dir_.path() / "queue" / "pid" / "master.pid"));
  pid_t master = 0;
  in >> master;
  int ended = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Non-numeric /proc entries are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ..."
    const std::string stat = orvex::testing::read_bytes(entry.path() / "stat");
    // The last ')' ends the command name even if the name contains one; close + 2 skips ") " to
    // reach the state and the parent pid.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(smtpd)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // A pid file without a number leaves master at 0, and then nothing is killed; the count
    // includes only kills the system accepted.
    if (master > 0 && parent == master && ::kill(std::stoi(name), SIGKILL) == 0) ++ended;
  }
  return ended;
}

bool PostfixServer::wait_for_log(const std::function<bool(const std::string&)>& holds,
                                 std::chrono::seconds bound) const {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (holds(log())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One final check after the deadline, so a condition met during the last sleep still returns
  // true.
  return holds(log());
}

}  // namespace orvex::testing
