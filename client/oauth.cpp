/*
 * Runs an operator-chosen program to get an OAuth2 access token and builds the SASL XOAUTH2 and
 * OAUTHBEARER messages that carry it. split_command turns the configured command into words;
 * run_token_command forks, and the child in exec_child resets its signal state, rewires its
 * standard streams and execs the program, while the parent reads stdout and stderr through pipes
 * until they close or the deadline passes. A third pipe carries exec's errno back, so a failed
 * start is told apart from a program's own exit. The response builders and challenge_status work
 * on the strings the SMTP login exchanges, after and before base64.
 */
#include "client/oauth.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

extern char** environ;

namespace cmail {

namespace {

// Lower-cases byte by byte in the C locale sense; UTF-8 bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns empty when the text is all blanks, tabs, CRs and LFs.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// More is never a token; the rest is read and dropped so that the program is not blocked.
constexpr std::size_t kOutputLimit = 64 * 1024;

// Both ends are opened with O_CLOEXEC, so no other program started by this process inherits them;
// ok() checks only the read end because pipe2 sets both or neither.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  bool ok() const { return read >= 0; }
};

// Milliseconds left until `by`, rounded up so that 0.3 ms left gives 1 rather than an immediate
// timeout; 0 once past, and capped at a day so the count fits poll's int.
int remaining_ms(std::chrono::steady_clock::time_point by) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(by - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
}

// Only async-signal-safe calls between fork and exec: the client has a second thread.
[[noreturn]] void exec_child(const std::vector<char*>& argv, const std::vector<char*>& envp, int out, int err,
                             int status) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  const int null = ::open("/dev/null", O_RDONLY);
  // stdin becomes /dev/null, stdout and stderr the pipes; a failure reports errno over the status
  // pipe and exits with _exit so nothing of the parent runs in the child.
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    const int e = errno;
    (void)!::write(status, &e, sizeof e);
    ::_exit(127);
  }
  // Nothing else of ours: not the keeper's socket, not the job's lock file.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::fcntl(status, F_SETFD, FD_CLOEXEC);
  ::execvpe(argv[0], argv.data(), envp.data());
  // Reached only when execvpe failed; on success the status pipe closes at exec with nothing
  // written.
  const int e = errno;
  (void)!::write(status, &e, sizeof e);
  ::_exit(127);
}

// Walks back from the end over empty or blank lines, e.g. "a\nb\n\n" gives "b"; the result is cut
// at 200 bytes and control bytes become spaces so it fits in one reason line.
std::string last_line(const std::string& text) {
  std::string line;
  std::size_t end = text.size();
  while (end > 0 && line.empty()) {
    const auto start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    line = trimmed(std::string_view(text).substr(from, end - from));
    end = start == std::string::npos ? 0 : start;
  }
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

// "name=..." escaped for the GS2 header of RFC 5801.
std::string sasl_name(std::string_view user) {
  // e.g. "a,b=c" becomes "a=2Cb=3Dc".
  std::string out;
  for (char c : user) {
    if (c == ',') out += "=2C";
    else if (c == '=') out += "=3D";
    else out += c;
  }
  return out;
}

}  // namespace

// Compared case-insensitively, so "XOAuth2" is accepted.
std::optional<LoginMethod> login_method(std::string_view word) {
  const std::string w = lower(word);
  if (w == "password") return LoginMethod::Password;
  if (w == "xoauth2") return LoginMethod::XOAuth2;
  if (w == "oauthbearer") return LoginMethod::OAuthBearer;
  return std::nullopt;
}

std::string_view login_method_word(LoginMethod method) {
  switch (method) {
    case LoginMethod::Password: break;
    case LoginMethod::XOAuth2: return "xoauth2";
    case LoginMethod::OAuthBearer: return "oauthbearer";
  }
  // Password and any value outside the enum give "password".
  return "password";
}

std::string_view mechanism(LoginMethod method) {
  switch (method) {
    case LoginMethod::Password: break;
    case LoginMethod::XOAuth2: return "XOAUTH2";
    case LoginMethod::OAuthBearer: return "OAUTHBEARER";
  }
  return "";
}

// A quote starts or continues a word, so '' alone yields an empty word and x"y z" joins into "xy
// z"; the other quote character inside quotes is kept literally.
orvex::Result<std::vector<std::string>> split_command(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) return orvex::Failure{std::string("Anführungszeichen ") + quote + " nicht geschlossen"};
  if (in_word) words.push_back(std::move(word));
  // An empty first word, as from '' arg, is refused like a command with no words.
  if (words.empty() || words.front().empty()) return orvex::Failure{"kein Programm angegeben"};
  return words;
}

TokenRun run_token_command(const std::vector<std::string>& argv_in, std::chrono::steady_clock::time_point by) {
  TokenRun run;
  const auto fail = [&run](std::string reason, bool temporary = false) {
    run.failure = TokenFailure{"token_command: " + std::move(reason), temporary};
    return run;
  };
  if (argv_in.empty()) return fail("kein Programm angegeben");
  const std::string& program = argv_in.front();
  Pipe out, err, status;
  // Any pipe that failed to open is closed again by its destructor on return.
  if (!out.ok() || !err.ok() || !status.ok()) return fail(std::string("keine Pipe: ") + std::strerror(errno));

  // execvpe takes non-const char*, so the words are copied into strings the pointers can point
  // into.
  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The password is none of its business.
  std::vector<char*> envp;
  // Drops every variable whose name starts with CMAIL_PASSWORD, e.g. CMAIL_PASSWORD itself; the
  // pointers are environ's own strings, which the child gets in its copy of memory.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "CMAIL_PASSWORD", 14) != 0) envp.push_back(*e);
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::string("ließ sich nicht starten: ") + std::strerror(errno));
  if (pid == 0) exec_child(argv, envp, out.write, err.write, status.write);
  ::setpgid(pid, pid);  // also here: the kill below must reach the group however the race went
  // The parent's write ends must close, otherwise the reads below never see end of file.
  out.close_write();
  err.close_write();
  status.close_write();

  std::string output, errors;
  bool out_open = true, err_open = true;
  bool timed_out = false;
  while (out_open || err_open) {
    // A closed stream is given as -1, which poll skips.
    pollfd p[2] = {{out_open ? out.read : -1, POLLIN, 0}, {err_open ? err.read : -1, POLLIN, 0}};
    const int n = ::poll(p, 2, remaining_ms(by));
    if (n < 0 && errno == EINTR) continue;
    // A timeout gives 0 and marks timed_out; any other poll error leaves the loop with timed_out
    // false.
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(i == 0 ? out.read : err.read, buf, sizeof buf);
      // POLLHUP without data makes read return 0, which closes that stream below.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::string& into = i == 0 ? output : errors;
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else if (into.size() < kOutputLimit) {
        into.append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  // Its output ended: it is ending too, but a program may close its output and go on.
  int wstatus = 0;
  pid_t done = 0;
  // Checks every 5 ms whether the program has exited, until the deadline.
  while (!timed_out && (done = ::waitpid(pid, &wstatus, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= by) {
      timed_out = true;
      break;
    }
    ::usleep(5000);
  }
  // SIGKILL to the group takes its children too; the blocking waitpid then reaps the program
  // itself. A timeout is temporary, so another try may succeed.
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail("\"" + program + "\" lieferte in der Zeit kein Token und wurde abgebrochen", true);
  }
  // Read only after the child has ended, so it cannot block; exactly an int read means exec
  // failed, which is reported before the exit code 127 that exec_child then used.
  int exec_errno = 0;
  if (::read(status.read, &exec_errno, sizeof exec_errno) == static_cast<ssize_t>(sizeof exec_errno))
    return fail("\"" + program + "\" ließ sich nicht starten: " + std::strerror(exec_errno));
  // The last non-empty line of stderr is appended in parentheses to the reasons below.
  const std::string said = last_line(errors);
  const std::string because = said.empty() ? "" : " (" + said + ")";
  if (WIFSIGNALED(wstatus))
    return fail("\"" + program + "\" wurde durch Signal " + std::to_string(WTERMSIG(wstatus)) + " beendet" + because);
  if (WEXITSTATUS(wstatus) != 0)
    return fail("\"" + program + "\" endete mit Code " + std::to_string(WEXITSTATUS(wstatus)) + because);
  // Only the first line counts, trimmed of blanks, e.g. "  tok  \nmore" gives "tok"; output
  // without any newline is taken whole.
  const std::string token = trimmed(output.substr(0, output.find('\n')));
  // It goes into a SASL message whose fields end at \x01: only printable ASCII.
  const bool printable = std::all_of(token.begin(), token.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
  if (token.empty()) return fail("\"" + program + "\" gab kein Token aus (erste Zeile leer)" + because);
  if (!printable) return fail("\"" + program + "\" gab kein brauchbares Token aus (Leer- oder Steuerzeichen)");
  run.token = token;
  return run;
}

// User and token go in unescaped; each field ends with \x01 and the message with a second one.
std::string xoauth2_response(std::string_view user, std::string_view token) {
  return "user=" + std::string(user) + "\x01" + "auth=Bearer " + std::string(token) + "\x01\x01";
}

std::string oauthbearer_response(std::string_view user, std::string_view host, unsigned port,
                                 std::string_view token) {
  // The GS2 header "n,a=USER," comes first, with the user escaped by sasl_name, then host, port
  // and token as \x01-separated fields.
  return "n,a=" + sasl_name(user) + ",\x01" + "host=" + std::string(host) + "\x01" + "port=" +
         std::to_string(port) + "\x01" + "auth=Bearer " + std::string(token) + "\x01\x01";
}

std::string error_challenge_answer(LoginMethod method) {
  // OAUTHBEARER: a lone %x01 (RFC 7628 3.2.3); XOAUTH2: an empty response.
  return method == LoginMethod::OAuthBearer ? std::string("\x01") : std::string();
}

std::string challenge_status(std::string_view base64_challenge) {
  const std::string in = trimmed(base64_challenge);
  // Empty or over 16 KiB gives no status without decoding.
  if (in.empty() || in.size() > 16 * 1024) return {};
  // Base64 decodes to at most three quarters of its length, so the input's size is room enough.
  std::string decoded(in.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return {};
  decoded.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts the padding as zero bytes.
  while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
  // Parsing without exceptions: bad JSON becomes a discarded value, which is not an object.
  const nlohmann::json j = nlohmann::json::parse(decoded, nullptr, false);
  if (!j.is_object()) return {};
  const auto status = j.find("status");
  if (status == j.end()) return {};
  // A string is taken as it is, a number in its JSON text (401 gives "401"), any other type gives
  // empty.
  std::string word = status->is_string() ? status->get<std::string>() : status->is_number() ? status->dump() : "";
  // It goes into a reason for people: printable, short.
  if (word.size() > 64) word = word.substr(0, 64);
  for (char& c : word)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return word;
}

}  // namespace cmail
