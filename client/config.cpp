/*
 * Builds a Settings value in layers: the key = value text that read_conf returns, then a fixed
 * list of CMAIL_ environment variables, then the parsed command line through apply_command_line.
 * File lines and environment values both go through set, which checks each value for its key. A
 * rejected value keeps whatever an earlier layer set, and set adds a warning that names its
 * source: "file:line" for the file, the variable name for the environment. A later layer wins only
 * because it is applied later, so callers run load_settings before apply_command_line.
 * default_config_file chooses the file, and implicit_tls turns the tls mode into a decision for
 * one port.
 */
#include "client/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <optional>
#include <system_error>

namespace cmail {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so "  a b \r" becomes "a b". An empty or
// all-blank string gives an empty result.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Each char goes through unsigned char so that bytes above 0x7F never reach tolower as negative
// values.
std::string lower(std::string v) {
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v;
}

// Case-insensitive. An empty value counts as false, so "verbose =" turns the option off. Any other
// word gives nullopt, so the caller warns and keeps the old value.
std::optional<bool> parse_bool(std::string v) {
  v = lower(std::move(v));
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off" || v.empty()) return false;
  return std::nullopt;
}

// A positive number up to 86400: seconds (a day), megabytes for the attachment limit, or mails
// per session.
std::optional<double> parse_seconds(const std::string& v) {
  // strtod must consume the whole string, so "12s" fails on the 's'. !(s > 0) also rejects NaN,
  // since NaN compares false. "1.5" gives 1.5, while "0", "-1", "86401" and "inf" give nullopt.
  char* end = nullptr;
  const double s = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || !(s > 0) || s > 86400) return std::nullopt;
  return s;
}

// key arrives lowercased and value trimmed. where prefixes every warning. Unknown or bad entries
// only warn and never stop the load.
void set(Settings& s, const std::string& key, const std::string& value, const std::string& where,
         std::vector<std::string>& warnings) {
  // The warning quotes the value as given, so the user sees exactly what was rejected.
  auto bad = [&] { warnings.push_back(where + ": ignoring " + key + " = \"" + value + "\""); };
  if (key == "cafile") {
    // Taken unchecked; an empty value puts the setting back to system trust only.
    s.cafile = value;
  } else if (key == "helo") {
    // Goes into a command line: one word of printable ASCII only.
    const bool ok = !value.empty() && std::all_of(value.begin(), value.end(),
                                                  [](unsigned char c) { return c > 0x20 && c < 0x7F; });
    if (ok) s.helo = value; else bad();
  } else if (key == "timeout") {
    if (auto t = parse_seconds(value)) s.timeout_seconds = *t; else bad();
  } else if (key == "deadline") {
    if (auto t = parse_seconds(value)) s.deadline_seconds = *t; else bad();
  } else if (key == "max_attachment_mb") {
    // "10" gives 10 * 1024 * 1024 = 10485760 bytes and "0.5" gives 524288. parse_seconds caps the
    // value at 86400 MB.
    if (auto mb = parse_seconds(value))
      s.max_attachment_bytes = static_cast<std::uintmax_t>(*mb * 1024 * 1024);
    else
      bad();
  } else if (key == "verbose") {
    if (auto b = parse_bool(value)) s.verbose = *b; else bad();
  } else if (key == "session") {
    if (auto b = parse_bool(value)) s.session = *b; else bad();
  } else if (key == "session_mails") {
    // Must be a whole number of at least 1. "20" gives 20, "2.5" fails the int comparison, and "0"
    // already fails parse_seconds.
    if (auto n = parse_seconds(value); n && *n >= 1 && *n == static_cast<int>(*n)) s.session_mails = static_cast<int>(*n); else bad();
  } else if (key == "session_idle") {
    if (auto t = parse_seconds(value)) s.session_idle_seconds = *t; else bad();
  } else if (key == "insecure") {
    if (auto b = parse_bool(value)) s.insecure = *b; else bad();
  } else if (key == "tls") {
    // The value is case-insensitive. Only starttls and implicit are accepted, so ByPort stays
    // reachable only as the default.
    const std::string v = lower(value);
    if (v == "starttls") s.tls = TlsMode::StartTls;
    else if (v == "implicit") s.tls = TlsMode::Implicit;
    else bad();
  } else if (key == "auth") {
    // A value that login_method does not accept warns and leaves the login method unchanged.
    if (auto m = login_method(value)) s.login = *m; else bad();
  } else if (key == "token_command") {
    const orvex::Result<std::vector<std::string>> words = split_command(value);
    // On failure the warning carries split_command's reason instead of the raw value.
    if (words) s.token_command = *words;
    else warnings.push_back(where + ": ignoring token_command: " + words.reason());
  } else {
    // Unknown keys are reported but do not stop later lines.
    warnings.push_back(where + ": unknown key \"" + key + "\"");
  }
}

// Only a regular file up to 64 KB, opened without waiting: a pipe of this name would hold us
// in open() before anything could answer a stop signal, a device would never end.
std::string read_conf(const std::filesystem::path& file, std::vector<std::string>& warnings) {
  // Exactly 64 KB is accepted; anything larger is refused.
  constexpr off_t kLimit = 64 * 1024;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A missing or unopenable file gives no warning, only the defaults.
  if (fd < 0) return {};  // none: the defaults
  struct stat st{};
  std::string text;
  // fstat checks the descriptor that was actually opened. open followed any symlink, so a link to
  // a device is seen as the device.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    warnings.push_back(file.string() + ": not a regular file; ignored");
  } else if (st.st_size > kLimit) {
    warnings.push_back(file.string() + ": larger than 64 KB; ignored");
  } else {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // A read interrupted by a signal is retried. Any other error ends the loop with whatever was
      // read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // Catches a file that grew after fstat. All of the text is dropped, so no part of an
      // oversized file is ever applied.
      if (text.size() > static_cast<std::size_t>(kLimit)) {
        warnings.push_back(file.string() + ": larger than 64 KB; ignored");
        text.clear();
        break;
      }
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

Settings load_settings(const std::filesystem::path& conf_file, const EnvLookup& env,
                       std::vector<std::string>& warnings) {
  Settings s;
  std::istringstream in(read_conf(conf_file, warnings));
  std::string line;
  // number counts every line, including blank and comment lines, so warnings point at the real
  // line of the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // '#' starts a comment anywhere on the line, so no value can contain '#'.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string where = conf_file.string() + ":" + std::to_string(number);
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      warnings.push_back(where + ": expected key = value");
      continue;
    }
    // Only the key is lowercased, so "TIMEOUT=12" works while the value keeps its case.
    std::string key = trim(line.substr(0, eq));
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    set(s, key, trim(line.substr(eq + 1)), where, warnings);
  }
  // These run after the file, so a set variable overrides the file. helo, insecure, session_mails
  // and session_idle have no variable here.
  for (const auto& [var, key] : {std::pair{"CMAIL_CAFILE", "cafile"},
                                 std::pair{"CMAIL_TIMEOUT", "timeout"},
                                 std::pair{"CMAIL_DEADLINE", "deadline"},
                                 std::pair{"CMAIL_MAX_ATTACHMENT_MB", "max_attachment_mb"},
                                 std::pair{"CMAIL_VERBOSE", "verbose"},
                                 std::pair{"CMAIL_SESSION", "session"},
                                 std::pair{"CMAIL_TLS", "tls"},
                                 std::pair{"CMAIL_AUTH", "auth"},
                                 std::pair{"CMAIL_TOKEN_COMMAND", "token_command"}}) {
    // An unset variable (null) changes nothing. A set but empty one is still passed on:
    // CMAIL_VERBOSE= turns verbose off, and CMAIL_TIMEOUT= warns.
    if (const char* v = env(var)) set(s, key, trim(v), var, warnings);
  }
  return s;
}

// Overrides only what the arguments carry. insecure and verbose can be switched on here but never
// off.
void apply_command_line(Settings& settings, const Arguments& args) {
  if (args.cafile) settings.cafile = *args.cafile;
  if (args.timeout_seconds) settings.timeout_seconds = *args.timeout_seconds;
  if (args.deadline_seconds) settings.deadline_seconds = *args.deadline_seconds;
  if (args.insecure) settings.insecure = true;
  if (args.verbose) settings.verbose = true;
}

// With ByPort, port 465 gives true and 587 gives false. StartTls and Implicit ignore the port.
bool implicit_tls(const Settings& settings, std::uint16_t port) {
  switch (settings.tls) {
    case TlsMode::ByPort: return port == 465;
    case TlsMode::StartTls: return false;
    case TlsMode::Implicit: return true;
  }
  // Reached only for a value outside the enumerators.
  return false;
}


std::filesystem::path default_config_file(const std::filesystem::path& system_file) {
  std::error_code ec;
  // /proc/self/exe resolves to the running executable's real path. If that fails, ec is set and
  // "cmail.conf" is looked up relative to the current directory.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path beside = ec ? std::filesystem::path("cmail.conf") : exe.parent_path() / "cmail.conf";
  // symlink_status counts a dangling link, a pipe or a device as present, so read_conf later warns
  // about it instead of it being skipped silently.
  if (std::filesystem::exists(std::filesystem::symlink_status(beside, ec))) return beside;
  return system_file;
}

}  // namespace cmail
