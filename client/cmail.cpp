#include "cmail.h"

#include <chrono>
#include <iostream>

#include "platform/files/drives.h"
#include "platform/files/files.h"

#include "message.h"
#include "result_file.h"
#include "run_guard.h"
#include "smtp_session.h"
#include "text_encoding.h"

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
    std::cerr << "cmail: " << written.error << "\n";
}

}  // namespace

int run(const std::vector<std::string>& args, const std::filesystem::path& config_file,
        const EnvLookup& env) {
  orvex::files::clear_drives();
  try {
    orvex::files::load_drives(env_or_empty(env, "ORVEX_DRIVES"));
  } catch (const orvex::files::PathError& e) {
    // The well-formed drives are set; a path on the broken one fails when it is used.
    std::cerr << "cmail: ORVEX_DRIVES: " << e.what() << "\n";
  }
  ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.arguments) {
    std::cerr << "cmail: " << parsed.error << "\n";
    MailResult result;
    result.reason = "Befehlszeile fehlerhaft: " + parsed.error;
    report(parsed.results, result);
    return 2;
  }
  Arguments& a = *parsed.arguments;
  if (a.help) {
    std::cout << help_text();
    return 0;
  }
  // The dispatcher hands the password over here, where no other user can read it.
  if (!a.server.password_given) a.server.password = argument_to_utf8(env_or_empty(env, "CMAIL_PASSWORD"));

  std::vector<std::string> warnings;
  Settings settings = load_settings(config_file, env, warnings);
  apply_command_line(settings, a);
  for (const auto& w : warnings) std::cerr << "cmail: " << w << "\n";

  MailResult base;
  const bool v6 = a.server.host.find(':') != std::string::npos;
  base.server = (v6 ? "[" + a.server.host + "]" : a.server.host) + ":" + std::to_string(a.server.port);
  for (const auto& to : a.to) base.recipients.push_back({to, false, 0, "nicht gesendet"});

  RunGuard guard(a.results, base,
                 std::chrono::duration_cast<RunGuard::Clock::duration>(
                     std::chrono::duration<double>(settings.deadline_seconds)));

  MailContent content{a.from, a.to, a.reply_to, a.subject, a.body, {}, {}, settings.max_attachment_bytes, a.mdn};
  BuiltMessage message;
  try {
    if (!a.attachment.empty()) {
      content.attachment = orvex::files::resolve(a.attachment);
      // The path keeps its bytes; the name shown in the mail is text.
      content.attachment_name = argument_to_utf8(orvex::files::file_name(a.attachment));
    }
    message = build_message(content);
  } catch (const std::exception& e) {
    MailResult failure = base;
    failure.reason = e.what();
    std::cerr << "cmail: failure: " << failure.reason << "\n";
    guard.settle(failure);
    return guard.exit_code();
  }

  SessionOptions options;
  options.server = a.server;
  options.starttls = a.starttls;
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

  Envelope envelope;
  envelope.from = envelope_address(a.from);
  for (const auto& to : a.to) envelope.to.push_back(envelope_address(to));
  envelope.envid = message.message_id;

  // Nothing goes out whose outcome could not be recorded (a full disk).
  if (!guard.prepare()) return kExitNotPrepared;

  const MailResult result = send_mail(options, envelope, message.data);
  if (!result.accepted) std::cerr << (result.temporary ? "cmail: vorübergehend: " : "cmail: failure: ") << result.reason << "\n";
  else if (settings.verbose) std::cerr << "cmail: " << result.reason << "\n";
  return guard.exit_code();
}

}  // namespace cmail
