#include "dispatch/invocation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <system_error>

#include "dispatch/client_run.h"
#include "dispatch/folders.h"
#include "platform/files/drives.h"
#include "platform/files/files.h"
#include "platform/pace/pace.h"
#include "platform/text/codepage.h"

namespace orvex::dispatch {

namespace {

std::string host_text(const Connection& c) {
  return "-host:" + c.cSend_User + ":" + c.cSend_PW + "@" + c.cSend_Host + ":" + c.cSend_Port;
}

// The connection values are held as UTF-8 like every text in memory; the client gets 1252.
std::string host_arg(const Connection& c) {
  return "-host:" + text::utf8_to_cp1252(c.cSend_User) + "@" + text::utf8_to_cp1252(c.cSend_Host) + ":" +
         text::utf8_to_cp1252(c.cSend_Port);
}

}  // namespace

// The field is 1252 like the job file, and a file saved from Windows carries a UTF-8 name; one
// written by an older tool may carry the 1252 bytes themselves. The name that exists wins.
std::string attachment_path(const std::string& field) {
  if (field.empty()) return {};
  const std::string converted = text::cp1252_to_utf8(field);
  const std::string utf8 = client_path(converted);
  std::error_code ec;
  if (converted != field && !std::filesystem::exists(utf8, ec)) {
    const std::string raw = client_path(field);
    if (std::filesystem::exists(raw, ec)) return raw;
  }
  return utf8;
}

std::string job_mail_text(const Connection& c, const MailValues& m) {
  return host_text(c) + " -starttls -to:" + m.to + " -from:" + c.cSend_From + " -reply-to:" + c.cSend_Back +
         " \"-subject:" + m.subject + "\" \"-body:" + m.body + "\" -a:" + m.attachment +
         " -dsn:SFD -mdn \"-results:" + m.result + "\"";
}

std::string error_mail_text(const Connection& c, const MailValues& m) {
  return host_text(c) + " -starttls -to:" + m.to + " -from:" + c.cSend_From + " -reply-to:" + c.cSend_From +
         " -subject:\"" + m.subject + "\" -body:\"" + m.body + "\" -dsn:SFD -mdn -results:\"" + m.result + "\"";
}

std::vector<std::string> job_mail_argv(const Connection& c, const MailValues& m) {
  return {host_arg(c),
          "-starttls",
          "-to:" + m.to,
          "-from:" + text::utf8_to_cp1252(c.cSend_From),
          "-reply-to:" + text::utf8_to_cp1252(c.cSend_Back),
          "-subject:" + m.subject,
          "-body:" + m.body,
          "-a:" + attachment_path(m.attachment),
          "-dsn:SFD",
          "-mdn",
          "-results:" + client_path(m.result)};
}

std::vector<std::string> error_mail_argv(const Connection& c, const MailValues& m) {
  return {host_arg(c),
          "-starttls",
          "-to:" + m.to,
          "-from:" + text::utf8_to_cp1252(c.cSend_From),
          "-reply-to:" + text::utf8_to_cp1252(c.cSend_From),
          "-subject:" + m.subject,
          "-body:" + m.body,
          "-dsn:SFD",
          "-mdn",
          "-results:" + client_path(m.result)};
}

std::string client_path(std::string_view winpath) {
  try {
    return files::resolve(winpath).string();
  } catch (const std::exception&) {
    return std::string(winpath);
  }
}

std::filesystem::path client_program(const std::string& cDatver) { return files::resolve(cDatver + kClient); }

process::Environment job_mail_environment(const Connection&) {
  return {{"CMAIL_PARENT_PID", std::to_string(::getpid())}};
}

process::Environment error_mail_environment(const Connection&) {
  // Its lines in the journal say which mail they are about, with a level, as a job's do.
  return {{"CMAIL_LOG_PREFIX", "Fehlermail"}};
}

std::string client_password(const Connection& c) { return text::utf8_to_cp1252(c.cSend_PW); }

process::Started start_client(const std::string& cDatver, const std::vector<std::string>& argv,
                              const process::Environment& env, const std::optional<std::string>& password) {
  std::filesystem::path program;
  try {
    program = client_program(cDatver);
  } catch (const std::exception& e) {
    return Failure{e.what()};
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!password) return process::start(program, argv, cwd, env);

  // The password waits in a pipe the client inherits; its environment, which a file read by
  // the client itself (/proc/self/environ) would show, holds only the descriptor's number.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return Failure{std::string("Übergabe des Passworts an den Mail-Client misslungen: ") + std::strerror(errno)};
  const auto close_both = [&] {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  };
  // A pipe holds at least a page: the writer never waits for the reader.
  if (password->size() > 4096 || ::write(fds[1], password->data(), password->size()) !=
                                     static_cast<ssize_t>(password->size())) {
    close_both();
    return Failure{"Übergabe des Passworts an den Mail-Client misslungen (Passwort zu lang?)"};
  }
  ::close(fds[1]);
  fds[1] = -1;
  ::fcntl(fds[0], F_SETFD, 0);  // this one end goes to the client
  process::Environment with_fd = env;
  with_fd.emplace_back("CMAIL_PASSWORD_FD", std::to_string(fds[0]));
  const process::Started started = process::start(program, argv, cwd, with_fd);
  close_both();
  return started;
}

std::optional<std::string> wait_for_result(std::string_view result_winpath) {
  // The client's "sending" file is there before the mail goes out: only its final text counts.
  auto ready = [&]() -> std::optional<std::string> { return final_result(std::string(result_winpath), true); };
  if (pace_factor() >= 1) {
    pace(500);
    if (auto r = ready()) return r;
    pace(1000);
    return ready();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    if (auto r = ready()) return r;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    wait_unpaced(1);
  }
}

Result<> argv_fits(const std::vector<std::string>& argv) {
  // MAX_ARG_STRLEN of the kernel: 32 pages, the terminating NUL included.
  constexpr std::size_t kMaxArgument = 32 * 4096 - 1;
  for (const std::string& a : argv) {
    if (a.size() > kMaxArgument) {
      const std::string option = a.substr(0, a.find(':') + 1);
      return Failure{"Feld " + option + " ist mit " + std::to_string(a.size() - option.size()) +
                     " Bytes zu lang für den Mail-Client (höchstens " + std::to_string(kMaxArgument) + ")"};
    }
  }
  return {};
}

}  // namespace orvex::dispatch
