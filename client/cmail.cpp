#include "client/cmail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>

#include "platform/files/drives.h"
#include "platform/files/files.h"

#include "client/address.h"
#include "client/message.h"
#include "client/result_file.h"
#include "client/run_guard.h"
#include "client/session_share.h"
#include "client/smtp_session.h"
#include "client/text_encoding.h"

namespace cmail {

namespace {

std::string env_or_empty(const EnvLookup& env, const char* name) {
  const char* v = env(name);
  return v ? v : "";
}

// Only for a malformed command line: every later outcome goes through the RunGuard.
void report(const std::string& results, const MailResult& result) {
  if (results.empty()) return;
  if (const auto written = write_result_file(results, result); !written)
    std::cerr << "cmail: " << written.reason() << "\n";
}

// The read end of a pipe the starter filled and closed: its whole content is the password.
orvex::Result<std::string> read_password_fd(const std::string& text) {
  char* end = nullptr;
  const long fd = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || fd < 0 || fd > 1023) return orvex::Failure{"keine Dateinummer: \"" + text + "\""};
  const int in = static_cast<int>(fd);
  // Only a pipe, read without waiting: its writer has closed it before we started.
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISFIFO(st.st_mode)) return orvex::Failure{"Dateinummer " + text + " ist keine Pipe"};
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  std::string password;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      const int err = errno;
      ::close(in);
      return orvex::Failure{std::strerror(err)};
    }
    password.append(buf, static_cast<std::size_t>(n));
    if (password.size() > 4096) {
      ::close(in);
      return orvex::Failure{"mehr als 4096 Bytes"};
    }
  }
  ::close(in);
  return password;
}

// With drives mapped (the dispatcher's case) an attachment must lie inside them once every
// link is followed; the system's own files (/proc, /sys, /dev) are never attached.
void check_attachment_place(const std::filesystem::path& file) {
  std::error_code ec;
  // Devices, pipes and missing files are refused when read, with their own reason.
  if (!std::filesystem::is_regular_file(file, ec)) return;
  const std::filesystem::path real = std::filesystem::weakly_canonical(file, ec);
  const std::string shown = "\"" + file.string() + "\"";
  for (const char* system : {"/proc", "/sys", "/dev"}) {
    const std::string top = system;
    const std::string r = real.string();
    if (!ec && r.compare(0, top.size(), top) == 0 && (r.size() == top.size() || r[top.size()] == '/'))
      throw MessageError("Anhang " + shown + " ist eine Systemdatei (" + top + "); nichts gesendet");
  }
  if (orvex::files::drive_folders().empty()) return;
  if (const orvex::Result<> inside = orvex::files::inside_drives(file); !inside)
    throw MessageError("Anhang " + shown + " wird nicht gesendet: " + inside.reason() + "; nichts gesendet");
}

// The envelope with every domain as A-labels, and whether it needs SMTPUTF8; a domain that
// cannot be converted fails the mail before anything goes out. The Reply-To goes only into a
// header, but its address must be sendable just the same.
orvex::Result<Envelope> envelope_of(const Arguments& a, const std::string& envid) {
  Envelope envelope;
  envelope.envid = envid;
  const auto convert = [&envelope](const std::string& text) -> orvex::Result<std::string> {
    const std::string bare = envelope_address(text);
    envelope.smtputf8 = envelope.smtputf8 || needs_smtputf8(bare);
    return envelope_form(bare);
  };
  const orvex::Result<std::string> from = convert(a.from);
  if (!from) return orvex::Failure{from.reason()};
  envelope.from = *from;
  for (const auto& to : a.to) {
    const orvex::Result<std::string> rcpt = convert(to);
    if (!rcpt) return orvex::Failure{rcpt.reason()};
    envelope.to.push_back(*rcpt);
  }
  if (!a.reply_to.empty()) {
    if (const orvex::Result<std::string> back = convert(a.reply_to); !back) return orvex::Failure{back.reason()};
  }
  return envelope;
}

// The dispatcher that named itself in CMAIL_PARENT_PID; 0 without one.
pid_t dispatcher_pid(const EnvLookup& env) {
  const char* named = env("CMAIL_PARENT_PID");
  if (named == nullptr || *named == '\0') return 0;
  char* end = nullptr;
  const long pid = std::strtol(named, &end, 10);
  return *end == '\0' && pid > 0 && pid <= 0x3FFFFFFF ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

int run(const std::vector<std::string>& args, const std::filesystem::path& config_file,
        const EnvLookup& env, const std::string& keeper_program) {
  orvex::files::clear_drives();
  try {
    orvex::files::load_drives(env_or_empty(env, "ORVEX_DRIVES"));
  } catch (const orvex::files::PathError& e) {
    // The well-formed drives are set; a path on the broken one fails when it is used.
    std::cerr << "cmail: ORVEX_DRIVES: " << e.what() << "\n";
  }
  orvex::Result<Arguments> parsed = parse_command_line(args);
  if (!parsed) {
    std::cerr << "cmail: " << parsed.reason() << "\n";
    MailResult result;
    result.reason = "Befehlszeile fehlerhaft: " + parsed.reason();
    report(results_option(args), result);
    return kExitUsage;
  }
  Arguments& a = *parsed;
  if (a.help) {
    std::cout << help_text();
    return kExitAccepted;
  }
  if (a.version) {
    std::cout << "cmail " ORVEX_VERSION "\n";
    return kExitAccepted;
  }
  // The dispatcher hands the password over in an inherited pipe (CMAIL_PASSWORD_FD), never in
  // our environment: a file we are asked to attach could be that environment.
  if (!a.server.password_given) {
    if (const std::string fd = env_or_empty(env, "CMAIL_PASSWORD_FD"); !fd.empty()) {
      const orvex::Result<std::string> password = read_password_fd(fd);
      if (!password) {
        std::cerr << "cmail: CMAIL_PASSWORD_FD: " << password.reason() << "\n";
        MailResult result;
        result.reason = "Passwort nicht lesbar: " + password.reason() + "; nichts gesendet";
        report(a.results, result);
        return kExitFailure;
      }
      a.server.password = argument_to_utf8(*password);
    } else {
      a.server.password = argument_to_utf8(env_or_empty(env, "CMAIL_PASSWORD"));
    }
  }

  std::vector<std::string> warnings;
  Settings settings = load_settings(config_file, env, warnings);
  apply_command_line(settings, a);
  for (const auto& w : warnings) std::cerr << "cmail: " << w << "\n";

  MailResult base;
  base.server = server_text(a.server);
  for (const auto& to : a.to) base.recipients.push_back({to, false, 0, "nicht gesendet"});

  RunGuard guard(a.results, base,
                 std::chrono::duration_cast<RunGuard::Clock::duration>(
                     std::chrono::duration<double>(settings.deadline_seconds)));

  MailContent content{a.from, a.to, a.reply_to, a.subject, a.body, {}, {}, settings.max_attachment_bytes, a.mdn};
  BuiltMessage message;
  try {
    if (!a.attachment.empty()) {
      content.attachment = orvex::files::resolve(a.attachment);
      check_attachment_place(content.attachment);
      // The path keeps its bytes; the name shown in the mail is text.
      content.attachment_name = argument_to_utf8(orvex::files::file_name(a.attachment));
    }
    message = build_message(content);
  } catch (const std::exception& e) {
    MailResult failure = base;
    failure.reason = e.what();
    std::cerr << "cmail: Fehler: " << failure.reason << "\n";
    guard.settle(failure);
    return guard.exit_code();
  }

  const orvex::Result<Envelope> envelope = envelope_of(a, message.message_id);
  if (!envelope) {
    MailResult failure = base;
    failure.reason = envelope.reason() + "; nichts gesendet";
    failure.refusal = Refusal::BadDomain;
    std::cerr << "cmail: failure: " << failure.reason << "\n";
    guard.settle(failure);
    return guard.exit_code();
  }

  SessionOptions options;
  options.server = a.server;
  // A server named in umlauts is looked up, and its certificate checked, by its A-labels.
  if (const orvex::Result<std::string> host = ascii_domain(a.server.host)) options.server.host = *host;
  // "-starttls" means TLS is required; on a port of implicit TLS it comes from the first byte.
  options.implicit_tls = implicit_tls(settings, a.server.port);
  options.starttls = a.starttls && !options.implicit_tls;
  options.login = settings.login;
  options.token_command = settings.token_command;
  options.tls = {settings.cafile, settings.insecure};
  options.timeout = std::chrono::milliseconds(static_cast<long long>(settings.timeout_seconds * 1000));
  options.deadline = guard.deadline();
  options.dsn = a.dsn;
  options.helo_name = settings.helo;
  if (settings.verbose) options.log = [](std::string_view line) { std::cerr << line << "\n"; };
  options.on_settled = [&](const MailResult& result) {
    MailResult with_id = result;
    with_id.message_id = message.message_id;
    guard.settle(with_id);
  };
  options.may_commit = [&] { return guard.begin_commit(); };
  options.on_stage = [&](const char* stage) { guard.set_stage(stage); };

  // Nothing goes out whose outcome could not be recorded (a full disk).
  if (!guard.prepare()) return kExitNotPrepared;

  const MailResult result = [&] {
    if (const pid_t dispatcher = dispatcher_pid(env); settings.session && dispatcher > 0 && !keeper_program.empty()) {
      KeeperConfig keeper;
      keeper.session = options;
      keeper.mails_per_session = settings.session_mails;
      keeper.idle = std::chrono::milliseconds(static_cast<long long>(settings.session_idle_seconds * 1000));
      keeper.dispatcher = dispatcher;
      orvex::Result<MailResult> shared =
          send_shared(keeper, session_folder(env), keeper_program, options, *envelope, message.data);
      if (shared) {
        options.on_settled(*shared);
        return *shared;
      }
      // Nothing of it went out: it goes on a connection of its own.
      std::cerr << "cmail: gemeinsame Sitzung nicht nutzbar (" << shared.reason() << "); eigene Verbindung\n";
    }
    return send_mail(options, *envelope, message.data);
  }();
  // A caller that names the mail for its journal reads the result file and reports the outcome
  // itself: the same fact twice would only double its lines.
  const bool caller_reports = !env_or_empty(env, "CMAIL_LOG_PREFIX").empty();
  if (!result.accepted() && !caller_reports)
    std::cerr << (result.temporary() ? "cmail: vorübergehend: " : "cmail: Fehler: ") << result.reason << "\n";
  else if (settings.verbose) std::cerr << "cmail: " << result.reason << "\n";
  return guard.exit_code();
}

}  // namespace cmail
