#pragma once
// The command line in the dispatcher's forms: one argv element per option, "-name:value".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result/result.h"

namespace cmail {

struct Server {
  std::string user;  // empty: no AUTH
  std::string password;
  std::string host;
  std::uint16_t port = 25;
  bool password_given = false;  // "user:password@": else it comes from CMAIL_PASSWORD
};

struct DsnRequest {
  bool success = false;
  bool failure = false;
  bool delay = false;
  bool any() const { return success || failure || delay; }
};

struct Arguments {
  Server server;
  bool starttls = false;
  std::vector<std::string> to;
  std::string from;
  std::string reply_to;
  std::string subject;
  std::string body;
  std::string attachment;  // empty: none
  DsnRequest dsn;
  bool mdn = false;
  std::string results;  // empty: no result file
  std::optional<std::string> cafile;
  std::optional<double> timeout_seconds;
  std::optional<double> deadline_seconds;
  bool insecure = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// args excludes the program name. Every value is taken as it stands (an argument vector has
// no quoting to undo); text values are converted to UTF-8 (see text_encoding.h), paths
// (-results:, -a:, -cafile:) keep their bytes, as they name files on disk. A malformed line
// gives why.
orvex::Result<Arguments> parse_command_line(const std::vector<std::string>& args);

// "-results:" as far as it can be read from a line that may be malformed, for the failure report.
std::string results_option(const std::vector<std::string>& args);

// "user@host:port" or "user:password@host:port": split at the last "@" and the first ":"
// before it, so the password may hold both. A malformed one gives a readable reason.
orvex::Result<Server> parse_server(const std::string& login_at_host);

// "host:port" as results show it, an IPv6 address in brackets ("[::1]:25").
std::string server_text(const Server& server);

std::string help_text();

}  // namespace cmail
