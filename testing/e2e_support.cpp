/*
 * Runs the real orvex-mail as a child against a temporary demo data root, then reads back what it
 * left: job files by folder, log rows through Python's dbfread, and the messages the test SMTP
 * server stored. Children start through posix_spawn with stdin on /dev/null and stdout and stderr
 * on one descriptor. run drains a pipe to end of file and then reaps the child; start sends output
 * to a file and leaves reaping to the caller. The waiting helpers poll every 10 ms up to 6000
 * times, about a minute.
 */
#include "testing/e2e_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/command.h"
#include "testing/file_bytes.h"
#include "testing/parsed_mail.h"
#include "testing/test_ca.h"

extern char** environ;

namespace orvex::e2e {

namespace fs = std::filesystem;

namespace {

// Owns the file actions, so they are destroyed on every exit from spawn, the throw included.
struct Spawn {
  posix_spawn_file_actions_t actions{};
  Spawn() { posix_spawn_file_actions_init(&actions); }
  ~Spawn() { posix_spawn_file_actions_destroy(&actions); }
};

pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd, int out_fd) {
  // The machine's own settings file (an installed package's) must not steer a test's run.
  if (std::getenv("ORVEX_CONFIG") == nullptr) setenv("ORVEX_CONFIG", "", 1);
  Spawn s;
  posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&s.actions, out_fd, STDERR_FILENO);
  // The child starts in cwd while the parent's working folder stays unchanged.
  posix_spawn_file_actions_addchdir_np(&s.actions, cwd.c_str());
  std::vector<char*> argv;
  // posix_spawn's signature needs char*; the strings stay owned by args, which outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a full path, as orvex_args supplies.
  if (posix_spawn(&pid, argv[0], &s.actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// A child ended by a signal yields -1, as RunResult documents.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

fs::path orvex_mail_program() { return fs::path(ORVEX_BINARY_DIR) / "app" / "orvex-mail"; }
fs::path cmail_program() { return fs::path(ORVEX_BINARY_DIR) / "client" / "cmail"; }

std::string read_text(const fs::path& file) { return orvex::testing::read_bytes(file); }

// dir_ is declared before layout_, so it is constructed first and its path is ready here.
Root::Root() : layout_(demo::layout_for(dir_.path())) {}

fs::path Root::cmail_dir() const { return layout_.c_drive / "XARV" / "CMail"; }
fs::path Root::outbox() const { return cmail_dir() / "Ausgang"; }
fs::path Root::log_table() const { return cmail_dir() / "LOG_BREVOR.DBF"; }

// Only the port differs from the default server settings, and no orders are written.
void Root::make(int port, const std::vector<std::string>& whitelist) const {
  demo::Server settings;
  settings.port = port;
  demo::make_root(layout_, settings, whitelist, {});
  install_cmail();
}

// Needs cmail.exe in place (after make or install_cmail); fs::rename throws otherwise.
fs::path Root::set_aside_cmail() const {
  const fs::path real = cmail_dir() / "real-cmail";
  fs::rename(cmail_dir() / "cmail.exe", real);
  return real;
}

void Root::install_cmail() const {
  fs::copy_file(cmail_program(), cmail_dir() / "cmail.exe", fs::copy_options::overwrite_existing);
  // The temporary ofstream is flushed and closed at the end of this statement, before any run
  // reads the file.
  std::ofstream(cmail_dir() / "cmail.conf") << "cafile = " << orvex::testing::test_ca().ca_cert.string() << "\n";
}

void Root::install_script(const std::string& body) const {
  const fs::path exe = cmail_dir() / "cmail.exe";
  std::ofstream(exe) << "#!/bin/bash\n" << body << "\n";
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::string> Root::orvex_args(std::vector<std::string> extra) const {
  std::vector<std::string> args = {orvex_mail_program().string(), "--headless", "--pace", "0",
                                   "--drive", "C=" + layout_.c_drive.string(), "--drive",
                                   "T=" + layout_.t_drive.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

RunResult Root::run(std::vector<std::string> extra) const {
  int fds[2];
  // O_CLOEXEC keeps these ends out of the child; only the dup2 copies reach it, so end of file can
  // arrive once the child has finished writing.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = spawn(orvex_args(std::move(extra)), layout_.work, fds[1]);
  // The parent's write end must be closed before reading, or read never returns 0.
  close(fds[1]);
  RunResult r;
  std::array<char, 4096> buf;
  // Negative results from read are skipped and the loop reads again.
  for (ssize_t n; (n = read(fds[0], buf.data(), buf.size())) != 0;) {
    if (n > 0) r.output.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  // Reaped only after the pipe is drained, so a child that writes more than the pipe holds is
  // never stuck.
  waitpid(pid, &status, 0);
  r.exit_code = exit_code_of(status);
  return r;
}

pid_t Root::start(std::vector<std::string> extra, const fs::path& output_file) const {
  // Appends, so several starts can share one output file; the caller must reap the returned pid.
  const int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + output_file.string());
  const pid_t pid = spawn(orvex_args(std::move(extra)), layout_.work, fd);
  close(fd);
  return pid;
}

std::map<std::string, std::vector<std::string>> Root::job_places() const {
  std::map<std::string, std::vector<std::string>> places;
  for (const auto& e : fs::recursive_directory_iterator(cmail_dir())) {
    // Keyed by file name: a job found in both Ausgang and Ausgang/Archiv gets both folders, in the
    // iterator's unspecified order.
    if (e.is_regular_file() && e.path().extension() == ".ausg")
      places[e.path().filename().string()].push_back(e.path().parent_path().lexically_relative(cmail_dir()).string());
  }
  return places;
}

std::vector<std::string> Root::log_rows() const {
  // The table's text is decoded as cp850; the path is single-quoted for the shell, and stderr is
  // merged so a failure's message reaches the exception.
  const std::string cmd = std::string(ORVEX_PYTHON) +
                          " -c \"import sys,dbfread\n"
                          "for r in dbfread.DBF(sys.argv[1], encoding='cp850'): "
                          "print('|'.join(str(v).strip() for v in r.values()))\" '" +
                          log_table().string() + "' 2>&1";
  const orvex::testing::Captured read = orvex::testing::capture(cmd);
  // -1 means the command could not be started at all; any other nonzero status means the script
  // failed.
  if (read.status == -1) throw std::runtime_error("popen");
  const std::string& out = read.output;
  if (read.status != 0) throw std::runtime_error("dbfread cannot read the log table: " + out);
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Checks done before each poll; WNOHANG reaps an ended child, so the caller cannot wait for it
// afterwards. After the full minute, done gets one last check.
bool eventually_while_running(pid_t pid, const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    usleep(10000);
  }
  return done();
}

// n is appended as digits: 1 gives ..._004711_1.ausg, 12 gives ..._0047112_1.ausg.
std::string letter_job(int n) { return "Brief_2024-05-17_00471" + std::to_string(n) + "_1.ausg"; }

std::unique_ptr<orvex::testing::TestServer> start_server(std::vector<std::string> reject) {
  orvex::testing::ServerOptions o;
  o.with_tls().with_auth("demo:geheim").with_dsn();
  for (auto& a : reject) o.rejecting(a);
  return std::make_unique<orvex::testing::TestServer>(o);
}

std::vector<Received> received(const orvex::testing::TestServer& server) {
  std::vector<Received> all;
  // Messages are numbered from 1 to stored(), in the order the server holds them.
  for (int n = 1; n <= server.stored(); ++n) {
    Received r;
    const nlohmann::json envelope = server.envelope(n);
    for (const auto& to : envelope["rcpt_tos"]) r.rcpt_tos.push_back(to.get<std::string>());
    const auto mail = orvex::testing::parse_mail(server.message(n));
    r.subject = mail.subject;
    // Any part with a file name counts as an attachment; only the first unnamed text/plain part
    // becomes the body.
    for (const auto& part : mail.parts) {
      if (!part.file_name.empty()) {
        r.attachments.push_back(part.file_name);
      } else if (part.content_type == "text/plain" && r.body.empty()) {
        r.body = part.bytes;
      }
    }
    all.push_back(std::move(r));
  }
  return all;
}

std::vector<Received> received_at_least(const orvex::testing::TestServer& server, int count) {
  // After about a minute it returns whatever arrived, possibly fewer than count, so the caller
  // must check the size.
  for (int i = 0; i < 6000 && server.stored() < count; ++i) usleep(10000);
  return received(server);
}

}  // namespace orvex::e2e
