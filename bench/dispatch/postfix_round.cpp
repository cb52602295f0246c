// Whole dispatch rounds against Debian's Postfix (testing/postfix_server.h: a configuration folder
// of its own, STARTTLS with the test CA, AUTH through a Cyrus sasldb, the discard transport, so
// nothing leaves the machine; needs root). One Postfix for the whole run; for each queue length N
// (single-address jobs with the PDF form):
//  1. orvex-mail --headless --once --pace 0 on a fresh root with N jobs;
//  2. a bare loop of the same cmail calls (job_mail_argv), one process after the other, with
//     CMAIL_PARENT_PID set to our pid as the dispatcher does (the password in CMAIL_PASSWORD);
//  3. msmtp, one process per mail, the same mails (STARTTLS, AUTH, DSN, trusting the test CA).
// Per part: wall time, mails Postfix took and logins it saw (data= and auth= on its disconnect
// lines), and the client-side CPU (user + system of the client processes, a session keeper that
// still runs included; for the round without the dispatcher's own, printed beside).
// Goals: round <= 0.3 x msmtp loop; <= 5 logins per round; client CPU <= the msmtp loop's.
// Postfix's anvil limits are off by default except 50 concurrent sessions per client, which no
// part comes near, so none is raised.
//
//   build/bench/dispatch/bench_postfix_round [--jobs 200,1000] [--build DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/config_files.h"
#include "dispatch/invocation.h"
#include "platform/files/drives.h"
#include "tables/demo_data.h"
#include "testing/e2e_support.h"
#include "testing/file_bytes.h"
#include "testing/postfix_server.h"
#include "testing/test_ca.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvex::testing::PostfixServer;

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User + system seconds from /proc/<pid>/stat: the process's own and those of the children it
// reaped. A zombie still has them, which is how the dispatcher's own share is read.
struct ProcCpu {
  char state = '?';
  pid_t parent = 0;
  double own = 0, reaped = 0;
};
std::optional<ProcCpu> proc_cpu(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');  // the name may hold blanks
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;  // f[0] is field 3 (state)
  for (std::string x; fields >> x;) f.push_back(x);
  if (f.size() < 15) return std::nullopt;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ProcCpu{f[0][0], static_cast<pid_t>(std::stol(f[1])), (std::stod(f[11]) + std::stod(f[12])) / tick,
                 (std::stod(f[13]) + std::stod(f[14])) / tick};
}

std::vector<ProcCpu> our_children() {
  std::vector<ProcCpu> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (const auto c = proc_cpu(name); c && c->parent == ::getpid()) all.push_back(*c);
  }
  return all;
}

// CPU of everything below us so far: what we reaped, plus what our children not yet reaped used
// (we are a subreaper, so a session keeper whose client ended is one of them).
double tree_cpu() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  double s = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  for (const ProcCpu& c : our_children()) s += c.own + c.reaped;
  return s;
}

// A client's orphan (a session keeper) still runs.
bool strays_running() {
  for (const ProcCpu& c : our_children())
    if (c.state != 'Z') return true;
  return false;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& in, const fs::path& out,
            const std::map<std::string, std::string>& extra_env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (!extra_env.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  for (const auto& [k, v] : extra_env) env.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& a : env) envp.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One smtpd session, counted for the part whose stretch of the log holds its connect line.
struct Session {
  std::size_t part = 0;
  bool open = true;
  int logins = 0, mails = 0;
};

// "auth=1", "data=0/1": the first number is what succeeded.
int counter(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + name.size() + 2);
}

std::vector<Session> sessions(const std::string& log, const std::vector<std::size_t>& part_starts) {
  std::vector<Session> all;
  std::map<std::string, std::size_t> open;  // smtpd pid -> its session; one session at a time each
  std::size_t offset = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line); offset += line.size() + 1) {
    const auto at = line.find("postfix/smtpd[");
    if (at == std::string::npos) continue;
    const std::string pid = line.substr(at + 14, line.find(']', at) - at - 14);
    if (line.find("]: connect from ") != std::string::npos) {
      std::size_t part = 0;
      while (part + 1 < part_starts.size() && part_starts[part + 1] <= offset) ++part;
      open[pid] = all.size();
      all.push_back({part});
    } else if (line.find("]: disconnect from ") != std::string::npos && open.count(pid)) {
      Session& s = all[open[pid]];
      s.open = false;
      s.logins = counter(line, "auth");
      s.mails = counter(line, "data");
      open.erase(pid);
    }
  }
  return all;
}

struct Part {
  std::string name;
  std::size_t index = 0;  // in the run, as Session::part
  double wall = 0, client_cpu = 0;
  double own_cpu = -1;  // the dispatcher's, for the round
  int mails = 0, logins = 0, open = 0;
};

std::string base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    for (std::size_t k = 0; k < 4; ++k) out += i + k <= in.size() ? abc[(v >> (18 - 6 * k)) & 63] : '=';
    if (out.size() % 77 == 76) out += '\n';
  }
  return out;
}

// A bulk job's order number, as demo::make_bulk writes it.
std::string order_of(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", i % 1000000);
  return text;
}

// The mail cmail makes of a bulk job, as msmtp gets it.
std::string mime_mail(int i, const std::string& pdf) {
  return "From: versand@orvex-mail.de\nTo: kunde" + std::to_string(i) +
         "@example.org\nReply-To: buero@orvex-mail.de\nDisposition-Notification-To: buero@orvex-mail.de\n"
         "Subject: Formular " + order_of(i) + "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
         "--b1\nContent-Type: text/plain; charset=utf-8\n\nAnbei das Formular.\n--b1\n"
         "Content-Type: application/pdf; name=\"Sterbefall.pdf\"\n"
         "Content-Disposition: attachment; filename=\"Sterbefall.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
         base64(pdf) + "\n--b1--\n";
}

class Bench {
 public:
  explicit Bench(fs::path build) : build_(std::move(build)) {}

  // The three parts on N jobs; returns them measured.
  std::vector<Part> run(int jobs) {
    orvex::e2e::Root root;
    const auto& l = root.layout();
    orvex::demo::Server server;
    server.port = postfix_.port();
    orvex::demo::make_bulk(l, server, jobs);
    const fs::path cmail = root.cmail_dir() / "cmail.exe";
    fs::copy_file(build_ / "client" / "cmail", cmail);
    std::ofstream(root.cmail_dir() / "cmail.conf") << "cafile = " << ca_.string() << "\n";

    // The bare loop's calls, made as the dispatcher makes them, before its round files the jobs.
    orvex::files::clear_drives();
    orvex::files::set_drive('C', l.c_drive);
    orvex::files::set_drive('T', l.t_drive);
    const auto conn = orvex::dispatch::read_connection("C:\\XARV\\");
    if (!conn) throw std::runtime_error(conn.reason());
    fs::create_directories(root.cmail_dir() / "bare");
    std::vector<std::vector<std::string>> calls;
    for (int i = 1; i <= jobs; ++i) {
      const std::string order = order_of(i);
      auto argv = orvex::dispatch::job_mail_argv(
          conn.value(), {"kunde" + std::to_string(i) + "@example.org", "Formular " + order,
                         "Anbei das Formular.", orvex::demo::form_pdf_winpath(),
                         "C:\\XARV\\CMail\\bare\\" + order + ".result"});
      argv.insert(argv.begin(), cmail.string());
      calls.push_back(std::move(argv));
    }
    const fs::path mails = l.root / "msmtp", rc = l.root / "msmtprc";
    fs::create_directories(mails);
    const std::string pdf = orvex::testing::read_bytes(l.c_drive / "XARV" / "Formulare" / "Sterbefall.pdf");
    for (int i = 1; i <= jobs; ++i) std::ofstream(mails / (std::to_string(i) + ".eml")) << mime_mail(i, pdf);
    std::ofstream(rc) << "account default\nhost 127.0.0.1\nport " << postfix_.port()
                      << "\ntls on\ntls_starttls on\ntls_trust_file " << ca_.string()
                      << "\nauth on\nuser demo\npassword geheim\nfrom versand@orvex-mail.de\n"
                         "dsn_notify success,failure,delay\ndsn_return headers\n";
    fs::permissions(rc, fs::perms::owner_read | fs::perms::owner_write);

    const fs::path out = l.root / "output.txt";
    std::vector<Part> parts;
    measure(parts, "orvex-mail round", [&](Part& p) {
      const pid_t pid = spawn(root.orvex_args({"--once"}), l.work, "/dev/null", out);
      siginfo_t info{};
      ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT);  // still a zombie: its own CPU is readable
      if (const auto c = proc_cpu(std::to_string(pid))) p.own_cpu = c->own;
      if (reap(pid) != 0)
        throw std::runtime_error("orvex-mail failed:\n" + orvex::testing::read_bytes(out).substr(0, 4000));
    });
    measure(parts, "bare cmail loop", [&](Part&) {
      const std::map<std::string, std::string> env = {{"CMAIL_PARENT_PID", std::to_string(::getpid())},
                                                      {"CMAIL_PASSWORD", orvex::dispatch::client_password(conn.value())}};
      for (const auto& argv : calls)
        if (reap(spawn(argv, l.work, "/dev/null", out, env)) != 0)
          throw std::runtime_error("cmail failed: " + argv[3] + "\n" + orvex::testing::read_bytes(out));
    });
    measure(parts, "msmtp loop", [&](Part&) {
      for (int i = 1; i <= jobs; ++i)
        if (reap(spawn({"/usr/bin/msmtp", "-C", rc.string(), "-t"}, l.work, mails / (std::to_string(i) + ".eml"),
                       out)) != 0)
          throw std::runtime_error("msmtp failed at mail " + std::to_string(i) + "\n" +
                                   orvex::testing::read_bytes(out));
    });
    for (const Session& s : sessions(postfix_.log(), starts_))
      for (Part& p : parts)
        if (s.part == p.index) {
          p.mails += s.mails;
          p.logins += s.logins;
          p.open += s.open;
        }
    return parts;
  }

  // Our mails Postfix handed to the discard transport, when it has handed on `at_least`.
  std::size_t delivered(std::size_t at_least) const {
    postfix_.wait_for_log([&](const std::string&) { return postfix_.delivered().size() >= at_least; },
                          std::chrono::seconds(60));
    return postfix_.delivered().size();
  }

 private:
  template <class Body>
  void measure(std::vector<Part>& parts, const std::string& name, Body body) {
    Part p{name, starts_.size()};
    starts_.push_back(postfix_.log().size());
    const double cpu0 = tree_cpu(), t0 = seconds_now();
    body(p);
    p.wall = seconds_now() - t0;
    // Postfix writes the disconnect lines a moment later, and a kept session ends when it idles
    // out: waited for (within bounds), so that neither its login nor its CPU goes to the next part.
    postfix_.wait_for_log(
        [&](const std::string& log) {
          for (const Session& s : sessions(log, starts_))
            if (s.part == p.index && s.open) return false;
          return !strays_running();
        },
        std::chrono::seconds(30));
    for (int status; ::waitpid(-1, &status, WNOHANG) > 0;) {
    }
    p.client_cpu = tree_cpu() - cpu0 - (p.own_cpu > 0 ? p.own_cpu : 0);
    parts.push_back(p);
  }

  fs::path build_;
  fs::path ca_ = orvex::testing::test_ca().ca_cert;
  PostfixServer postfix_;
  std::vector<std::size_t> starts_;  // where each part's stretch of the log begins
};

const char* met(bool ok) { return ok ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
  std::string jobs_list = "200,1000";
  fs::path build = ORVEX_BINARY_DIR;
  for (int i = 1; i < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--jobs" && i + 1 < argc) jobs_list = argv[i + 1];
    else if (opt == "--build" && i + 1 < argc) build = argv[i + 1];
    else {
      std::cerr << "usage: " << argv[0] << " [--jobs 200,1000] [--build DIR]\n";
      return 2;
    }
  }
  if (const std::string why = PostfixServer::unavailable(); !why.empty()) {
    std::cerr << "no Postfix here: " << why << "\n";
    return 2;
  }
  if (::access("/usr/bin/msmtp", X_OK) != 0) {
    std::cerr << "msmtp is missing (scripts/install-deps)\n";
    return 2;
  }
  try {
    Bench bench(fs::absolute(build));
    // Postfix's master is started above and left to init; from here on a client's orphan (a
    // session keeper) comes to us, so its CPU is ours to count.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::size_t total_mails = 0;
    std::printf("Dispatch rounds against Debian's Postfix (STARTTLS, AUTH, DSN, discard transport)\n");
    std::stringstream list(jobs_list);
    for (std::string item; std::getline(list, item, ',');) {
      const int jobs = std::stoi(item);
      const std::vector<Part> parts = bench.run(jobs);
      std::printf("\n%5d jobs%-13s %8s %7s %7s %13s\n", jobs, "", "wall s", "mails", "logins", "client CPU s");
      for (const Part& p : parts) {
        std::printf("  %-20s %8.2f %7d %7d %13.2f", p.name.c_str(), p.wall, p.mails, p.logins, p.client_cpu);
        if (p.open) std::printf("  (%d session(s) still open)", p.open);
        if (&p == &parts.front() && p.own_cpu >= 0) std::printf("  (+ dispatcher's own %.2f)", p.own_cpu);
        if (&p == &parts.front() && p.own_cpu < 0) std::printf("  (the dispatcher's own included)");
        std::printf("\n");
        total_mails += p.mails;
      }
      const Part &round = parts[0], &msmtp = parts[2];
      std::printf("  round time %.2f s <= 0.3 x msmtp loop (%.2f s): %s\n", round.wall, 0.3 * msmtp.wall,
                  met(round.wall <= 0.3 * msmtp.wall));
      std::printf("  logins per round %d <= 5: %s\n", round.logins, met(round.logins <= 5));
      // A session ends after session_mails (default 100) mails: above 500 jobs the two collide.
      if (round.logins > 5 && round.logins <= (jobs + 99) / 100)
        std::printf("    (one login per 100 mails, the default session_mails; never more than that)\n");
      std::printf("  client CPU %.2f s <= msmtp loop's %.2f s: %s\n", round.client_cpu, msmtp.client_cpu,
                  met(round.client_cpu <= msmtp.client_cpu));
      std::fflush(stdout);
    }
    std::printf("\nPostfix handed %zu mails of ours to discard (%zu taken)\n", bench.delivered(total_mails),
                total_mails);
  } catch (const std::exception& e) {
    std::cerr << "bench_postfix_round: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
