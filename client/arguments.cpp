/*
 * Turns the dispatcher's argument vector, one "-name:value" element per option, into Arguments.
 * parse_command_line hands each element to take_option, which splits it with split_option, checks
 * the name and routes the value to a small parser (parse_server, parse_dsn, parse_seconds,
 * add_recipients) or stores it. Text values pass through argument_to_utf8 while paths keep their
 * bytes. The first refused element ends parsing with its German reason, and -host, -to and -from
 * are required unless help or version was asked. results_option reads the result path on its own,
 * so a malformed line can still be reported.
 */
#include "client/arguments.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "client/text_encoding.h"

namespace cmail {

namespace {

// Lower-cases byte by byte through std::tolower. Each char is cast to unsigned char first because
// tolower is undefined for negative values, which bytes above 0x7F would give. It is used only for
// option names, so values keep their case.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// One failure is built up front and returned for every refusal, so an empty, overlong, non-digit
// or out-of-range port all give the same reason. Capping the text at five digits keeps strtol
// below 100000, so it cannot overflow. "70000" passes that cap but fails the range test, "00025"
// gives 25, and "0" is refused.
orvex::Result<std::uint16_t> parse_port(const std::string& text) {
  const orvex::Failure bad{"ungültiger Port \"" + text + "\" in -host: (erwartet 1-65535)"};
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return bad;
  const long port = std::strtol(text.c_str(), nullptr, 10);
  if (port < 1 || port > 65535) return bad;
  return static_cast<std::uint16_t>(port);
}

// strtod must consume the whole text: "5s" stops at 's' and is refused, while "7.5" gives 7.5. The
// negated test !(seconds > 0) refuses NaN as well as zero and negatives, and the upper bound is
// one day. Empty text is tested on its own because strtod on "" leaves end on the terminator.
orvex::Result<double> parse_seconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(seconds > 0) || seconds > 86400)
    return orvex::Failure{"ungültiger Wert für " + option + " \"" + text + "\" (erwartet Sekunden, 1-86400)"};
  return seconds;
}

// Reads each letter in either case and sets the matching flag. Repeats are harmless ("SS" is
// success only), and any other character, a comma included, refuses the whole value. An empty
// value sets nothing and is caught by the any() check; "f" alone yields a failure-only request.
orvex::Result<DsnRequest> parse_dsn(const std::string& text) {
  DsnRequest dsn;
  for (char c : text) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'S': dsn.success = true; break;
      case 'F': dsn.failure = true; break;
      case 'D': dsn.delay = true; break;
      default:
        return orvex::Failure{"ungültiges -dsn: \"" + text + "\" (Buchstaben S, F, D)"};
    }
  }
  if (!dsn.any()) return orvex::Failure{"-dsn: braucht mindestens einen der Buchstaben S, F, D"};
  return dsn;
}

// Appends to the vector, so several -to: options accumulate. Splits at every "," or ";", trims
// spaces and tabs, and drops pieces left empty: "a@b, c@d;e@f" adds three addresses, "a@b,,;" only
// one. The loop runs while start <= size so the piece after the last separator is taken; once no
// separator remains, end becomes size and start moves past it. An empty list adds nothing.
void add_recipients(std::vector<std::string>& to, const std::string& list) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find_first_of(",;", start), list.size());
    std::string one = list.substr(start, end - start);
    const auto first = one.find_first_not_of(" \t");
    const auto last = one.find_last_not_of(" \t");
    if (first != std::string::npos) to.push_back(one.substr(first, last - first + 1));
    start = end + 1;
  }
}

// Splits "-name:value" (or "-name"); name is lower case without the dash(es).
std::pair<std::string, std::optional<std::string>> split_option(const std::string& arg) {
  // The value is everything after the first colon, so "-a:C:\x" keeps "C:\x". "-to:" yields a
  // present but empty value, "-to" none. All leading dashes go, so "-help" and "--help" both give
  // "help", and an element without a dash keeps its whole text as name.
  const auto colon = arg.find(':');
  std::string name = lower(arg.substr(0, colon));
  name.erase(0, name.find_first_not_of('-'));
  if (colon == std::string::npos) return {name, std::nullopt};
  return {name, arg.substr(colon + 1)};
}

}  // namespace

// Splitting at the last "@" lets a user name that is itself an address survive. Within the login,
// the first ":" separates user from password, so the password may hold both "@" and ":". Without
// "@" there is no user, password_given stays false and the port stays at the struct's 25 unless
// given. User and password become UTF-8; the host keeps its bytes.
orvex::Result<Server> parse_server(const std::string& login_at_host) {
  Server server;
  std::string address = login_at_host;
  const auto at = login_at_host.rfind('@');
  if (at != std::string::npos) {
    const std::string login = login_at_host.substr(0, at);
    address = login_at_host.substr(at + 1);
    const auto colon = login.find(':');
    server.user = argument_to_utf8(login.substr(0, colon));
    if (colon != std::string::npos) {
      server.password = argument_to_utf8(login.substr(colon + 1));
      server.password_given = true;
    }
  }
  std::optional<std::string> port_text;
  // A bracketed host runs up to the first "]", after which only nothing or ":port" may follow:
  // "[::1]:25" gives host "::1", "[::1]x" is refused.
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string::npos) return orvex::Failure{"ungültiger Server \"" + address + "\""};
    server.host = address.substr(1, close - 1);
    const std::string rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return orvex::Failure{"ungültiger Server \"" + address + "\""};
      port_text = rest.substr(1);
    }
  } else {
    // Without brackets the last ":" separates the port: "h:2525" gives host "h". "h:" gives an
    // empty port text that parse_port refuses, and no colon leaves the whole text as host.
    const auto colon = address.rfind(':');
    server.host = address.substr(0, colon);
    if (colon != std::string::npos) port_text = address.substr(colon + 1);
  }
  if (port_text) {
    const orvex::Result<std::uint16_t> port = parse_port(*port_text);
    if (!port) return orvex::Failure{port.reason()};
    server.port = *port;
  }
  // Checked after the port, so "u:p@:25" is refused here for its empty host.
  if (server.host.empty()) return orvex::Failure{"Servername fehlt in -host:"};
  return server;
}

// Validates nothing, so the path is found even on a line that parse_command_line refuses. The last
// -results: with a value wins, its bytes are returned unconverted, and the result is empty when
// there is none.
std::string results_option(const std::vector<std::string>& args) {
  std::string results;
  for (const auto& arg : args) {
    auto [name, value] = split_option(arg);
    if (name == "results" && value) results = *value;
  }
  return results;
}

namespace {

// One option into a, or why it is refused.
orvex::Result<> take_option(Arguments& a, bool& have_host, const std::string& arg) {
  // Both helpers capture name from this call, so their messages name the option lower-cased. flag
  // refuses any value, even the empty one of "-v:".
  const auto [name, value] = split_option(arg);
  const auto missing = [&name] { return orvex::Failure{"Option -" + name + ": braucht einen Wert"}; };
  const auto flag = [&](bool& target) -> orvex::Result<> {
    if (value) return orvex::Failure{"Option -" + name + " nimmt keinen Wert"};
    target = true;
    return {};
  };
  if (name == "v" || name == "verbose") return flag(a.verbose);
  if (name == "starttls") return flag(a.starttls);
  if (name == "mdn") return flag(a.mdn);
  if (name == "insecure") return flag(a.insecure);
  if (name == "help" || name == "h" || name == "?") {
    a.help = true;
    return {};
  }
  if (name == "version") return flag(a.version);
  // Unknown names are refused before the value check, so "stray" or "-unknown:x" is reported as
  // unknown, not as lacking a value. Every listed name reaches a branch below, and the final else
  // serves only timeout and deadline.
  const bool known = name == "host" || name == "to" || name == "from" || name == "reply-to" || name == "subject" ||
                     name == "body" || name == "a" || name == "dsn" || name == "results" || name == "cafile" ||
                     name == "timeout" || name == "deadline";
  if (!known) return orvex::Failure{"unbekannte Option \"" + arg + "\" (siehe cmail --help)"};
  if (!value) return missing();
  const std::string& v = *value;
  // Each option overwrites its field, so the last -host:, -from: or -dsn: wins; only -to:
  // accumulates.
  if (name == "host") {
    orvex::Result<Server> server = parse_server(v);
    if (!server) return orvex::Failure{server.reason()};
    a.server = std::move(*server);
    have_host = true;
  } else if (name == "to") {
    // argument_to_utf8 turns a Windows-1252 byte such as 0xFC into C3 BC. -a, -results and -cafile
    // below keep their bytes because they name files.
    add_recipients(a.to, argument_to_utf8(v));
  } else if (name == "from") {
    a.from = argument_to_utf8(v);
  } else if (name == "reply-to") {
    a.reply_to = argument_to_utf8(v);
  } else if (name == "subject") {
    a.subject = argument_to_utf8(v);
  } else if (name == "body") {
    a.body = argument_to_utf8(v);
  } else if (name == "a") {
    a.attachment = v;
  } else if (name == "dsn") {
    const orvex::Result<DsnRequest> dsn = parse_dsn(v);
    if (!dsn) return orvex::Failure{dsn.reason()};
    a.dsn = *dsn;
  } else if (name == "results") {
    a.results = v;
  } else if (name == "cafile") {
    a.cafile = v;
  } else {
    // The reason names the option with dash and colon, as in "-timeout:". The conditional below
    // picks which optional receives the value.
    const orvex::Result<double> seconds = parse_seconds("-" + name + ":", v);
    if (!seconds) return orvex::Failure{seconds.reason()};
    (name == "timeout" ? a.timeout_seconds : a.deadline_seconds) = *seconds;
  }
  return {};
}

}  // namespace

// Stops at the first refused element, so later elements, a -results: behind it included, are not
// parsed. The required options are checked only after every element was taken, in the order host,
// to, from, and only the first missing one is named. A -to: holding only separators or spaces
// leaves to empty and counts as missing.
orvex::Result<Arguments> parse_command_line(const std::vector<std::string>& args) {
  Arguments a;
  bool have_host = false;
  for (const auto& arg : args) {
    // The reason is rewrapped because Result<> and Result<Arguments> are different types.
    if (const orvex::Result<> taken = take_option(a, have_host, arg); !taken) return orvex::Failure{taken.reason()};
  }
  if (!a.help && !a.version) {
    if (!have_host) return orvex::Failure{"es fehlt -host:benutzer@server:port"};
    if (a.to.empty()) return orvex::Failure{"es fehlt -to:adresse"};
    if (a.from.empty()) return orvex::Failure{"es fehlt -from:adresse"};
  }
  return a;
}

std::string server_text(const Server& server) {
  // Any ":" in the host marks an IPv6 address: "::1" with port 25 gives "[::1]:25", while
  // "smtp.example.de" with 587 gives "smtp.example.de:587".
  const bool v6 = server.host.find(':') != std::string::npos;
  return (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

std::string help_text() {
  // Printed verbatim for --help. HelpNeedsNothingElse looks for each option and several setting
  // and environment names in this text.
  return R"help(cmail - send one mail over SMTP and report the outcome in a result file

Usage: cmail -host:USER@HOST:PORT -to:ADDR -from:ADDR [options]

The password comes from the pipe named in CMAIL_PASSWORD_FD, else from CMAIL_PASSWORD.
Each option is one argument; its value is taken exactly as it stands (no quotes are
removed). Text values are taken as UTF-8 when they are valid UTF-8, else as
Windows-1252. Paths (-results:, -a:, -cafile:) are used as the very bytes given.

  -host:USER@HOST:PORT
                    SMTP server and login; the password is read from the inherited pipe
                    whose descriptor number CMAIL_PASSWORD_FD gives (the dispatcher's way:
                    the secret is in no environment), else from CMAIL_PASSWORD (by hand);
                    either way it never shows in the process list. The older form
                    -host:USER:PASSWORD@HOST:PORT is still accepted (split at the last "@"
                    and at the first ":" before it). An empty USER ("-host:@smtp.example:25")
                    means no AUTH. PORT defaults to 25; IPv6 addresses go in brackets ([::1]:25).
  -starttls         TLS is required: upgrade the connection with STARTTLS (fail if the
                    server lacks it), or, on a port of TLS from the first byte (465, or
                    tls = implicit), speak TLS from the start
  -to:ADDR          recipient (repeatable; "," or ";" separate several)
  -from:ADDR        sender (header From and envelope sender)
  -reply-to:ADDR    Reply-To header
  -subject:TEXT     subject
  -body:TEXT        body as plain text; line breaks are sent as CR LF
  -a:PATH           attach this file (empty: no attachment). Only a regular file up to the
                    size limit (max_attachment_mb) is sent; anything else is a failure. With
                    ORVEX_DRIVES set it must lie inside a mapped drive once links are followed;
                    files below /proc, /sys and /dev are never sent.
  -dsn:SFD          ask for delivery status notifications on Success, Failure, Delay
                    (any of the letters). Sent only when the server offers DSN.
  -mdn              ask the recipient for a read notification (Disposition-Notification-To
                    = the -reply-to: address, else -from:)
  -results:PATH     write the result file (JSON) here; "status": "accepted",
                    "status": "failure" or "status": "temporary" (with "temporary": true
                    and "stage"), a German reason and every recipient's SMTP reply
  -cafile:PATH      also trust the CAs in this PEM file
  -insecure         do not verify the server certificate
  -timeout:SECONDS  limit for connecting and for every server reply (default 60)
  -deadline:SECONDS limit for the whole run (default 120); then a temporary result
  -v                log the SMTP dialogue to stderr (passwords masked)
  --help            this text
  --version         the version number

Addresses: a domain in umlauts ("info@bäckerei-müller.de") goes into MAIL FROM and RCPT TO
as A-labels (IDNA 2008: "info@xn--bckerei-mller-bfb28a.de"); one that is no valid name is a
failure and nothing is sent. An address with umlauts before the "@" ("jürgen@example.org")
goes only to a server that offers SMTPUTF8 (then MAIL FROM:<...> SMTPUTF8 and UTF-8 headers);
otherwise the mail fails: "Der Mail-Server nimmt keine Adressen mit Umlauten im Namen an
(SMTPUTF8)". A mail of ASCII addresses never asks for SMTPUTF8.

Paths may be given in Windows form ("C:\XARV\CMail\x.result"): the drive letter is
mapped through ORVEX_DRIVES ("C=/srv/orvex/c;T=/srv/orvex/t"), "\" separates folders
and names are matched without regard to case.

The server certificate is verified against the system's trusted CAs (SSL_CERT_FILE and
SSL_CERT_DIR are honoured), its host name or IP address is checked, SNI is sent.

Settings the dispatcher cannot pass: the file cmail.conf beside the executable (as
/proc/self/exe names it), else /etc/orvex-mail/cmail.conf, lines
"key = value" ('#' starts a comment), keys cafile, timeout, deadline, max_attachment_mb,
verbose, insecure (true/false/1/0/yes/no), helo (the EHLO name; default the machine's
fully-qualified name, else the local address as "[192.0.2.1]"), session (yes/no),
session_mails, session_idle (see below), tls, auth, token_command (see below), and the
environment variables CMAIL_CAFILE, CMAIL_TIMEOUT, CMAIL_DEADLINE, CMAIL_MAX_ATTACHMENT_MB,
CMAIL_VERBOSE, CMAIL_SESSION, CMAIL_TLS, CMAIL_AUTH, CMAIL_TOKEN_COMMAND. The environment
overrides the file, the command line overrides both.

  tls = starttls | implicit
                    how TLS is made: STARTTLS after the greeting (when -starttls asks for
                    TLS), or TLS from the first byte (RFC 8314). Default: implicit on port
                    465, starttls on every other. A server that answers in plain text on a
                    port set to implicit is a failure at once, not a wait.
  auth = password | xoauth2 | oauthbearer
                    the login: the password (AUTH PLAIN, else LOGIN; the default), or an
                    OAuth2 access token with AUTH XOAUTH2 or AUTH OAUTHBEARER (RFC 7628)
  token_command = PROGRAM ARGS
                    for an OAuth2 login: run for each login without a shell ('...' and
                    "..." group words; PATH is searched), with no input, for at most
                    "timeout" seconds; its first output line is the access token. An exit
                    code other than 0, a signal, an empty line or no line in time is a
                    failed login; the last line of its error output is quoted. Obtaining
                    and refreshing the token is the program's business. The token is never
                    logged, put in an argument, the environment or the result file.
                    A refused token is a failed login like a wrong password.

One login per round: the clients a dispatcher starts (CMAIL_PARENT_PID) for the same server,
login and settings share one SMTP session. The first starts a session keeper (this program
with the internal argument --session-keeper) that holds the login; each client hands its
mail to it over a private socket (in CMAIL_SESSION_DIR, else $XDG_RUNTIME_DIR/orvex-cmail,
else /tmp/orvex-cmail-UID, a folder of mode 700; the peer's user is checked) and writes its
own result as before. Between mails the keeper sends RSET; it logs in anew after
session_mails mails (default 100) and ends after session_idle seconds without a mail
(default 5), when the dispatcher ends, or after ten minutes. A session that breaks before a
mail's final "." sends that mail once more on a fresh connection; a keeper that cannot be
reached or started or does not answer costs nothing: the client sends on a connection of
its own. session = no gives every mail a connection of its own (for servers that take one
mail per connection).

When CMAIL_PARENT_PID names the program that started it (the dispatcher does so for job
mails), cmail ends with that program and does not start when it is already gone. On
SIGTERM, SIGINT or SIGHUP before the message is complete it sends nothing and writes a
temporary result; once the message is handed over it waits for the server's answer (within
the deadline) and records it.

CMAIL_LOG_PREFIX names the mail for the caller's journal (the dispatcher gives the job's name,
or "Fehlermail"): each line on stderr then begins with "WARNUNG <name>: ", and the outcome is
left to the caller, which reads the result file; only what the result does not say is written.

Exit code 0 when the server accepted the mail for every recipient, 3 when it is worth
another try later (a 4xx reply; a connection refused, broken or timed out before the server
had the mail; a TLS failure other than a refused certificate; no answer after the final ".";
a token program that ran out of time), 1 for a failure (5xx, refused certificate, a mail that
cannot be built, an address the server cannot take, a refused token), 2 for a malformed
command line. The result's "refusal" names the kind of some refusals: "domain", "smtputf8",
"token", "token_command", "plaintext".
)help";
}

}  // namespace cmail
