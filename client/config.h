#pragma once
// Settings the dispatcher's fixed argument text cannot carry: cmail.conf beside the
// executable, then the environment, then the command line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/arguments.h"
#include "client/oauth.h"

namespace cmail {

// How the connection becomes TLS.
enum class TlsMode {
  ByPort,    // implicit on port 465, STARTTLS (when asked for) on every other
  StartTls,  // "tls = starttls"
  Implicit,  // "tls = implicit": TLS from the first byte
};

struct Settings {
  std::string cafile;  // empty: system trust only
  double timeout_seconds = 60;
  double deadline_seconds = 120;  // the whole run, connecting to the last answer
  std::uintmax_t max_attachment_bytes = 50ULL * 1024 * 1024;
  bool verbose = false;
  bool insecure = false;
  TlsMode tls = TlsMode::ByPort;
  LoginMethod login = LoginMethod::Password;  // "auth"
  std::vector<std::string> token_command;     // for an OAuth2 login: prints the access token
  std::string helo;  // EHLO name; empty: the machine's full name, else the local address
  // The clients of a dispatcher's round share one SMTP login (session_share.h); off for servers
  // that take only one mail per connection.
  bool session = true;
  int session_mails = 100;         // per login, then QUIT and a fresh one
  double session_idle_seconds = 5;  // the keeper ends when no mail came for this long
};

using EnvLookup = std::function<const char*(const char*)>;

// A missing file is fine; unreadable values are skipped with a line in `warnings`.
Settings load_settings(const std::filesystem::path& conf_file, const EnvLookup& env,
                       std::vector<std::string>& warnings);

void apply_command_line(Settings& settings, const Arguments& args);

// Whether the connection to this port is TLS from the first byte.
bool implicit_tls(const Settings& settings, std::uint16_t port);

// The system's place for cmail.conf, where a packaged cmail finds it.
inline constexpr const char* kSystemConfigFile = "/etc/orvex-mail/cmail.conf";

// cmail.conf in the folder of the running executable when there is one (anything of that name,
// so that a wrong kind of file is warned about rather than passed over), else system_file.
std::filesystem::path default_config_file(const std::filesystem::path& system_file = kSystemConfigFile);

}  // namespace cmail
