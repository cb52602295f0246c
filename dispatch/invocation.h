#pragma once
// Starting the SMTP client for one mail and waiting for its result file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/config_files.h"
#include "platform/process/process.h"

namespace orvex::dispatch {

// One mail as the client gets it. to, subject and body are Windows-1252 bytes; attachment is
// the job's field as it stands (Windows form); result is a Windows-form path of the program.
struct MailValues {
  std::string to, subject, body, attachment, result;
};

// The single argument text, for display only. Values go in unchanged, so a double quote in a
// subject or body would break this text apart; the client never gets it. It holds the password
// as the text is laid down: never show it in a panel or a log.
std::string job_mail_text(const Connection& c, const MailValues& m);
std::string error_mail_text(const Connection& c, const MailValues& m);  // no attachment, reply-to = from

// What the client is really started with: one option per element, so quotes and line breaks
// in a value stay inside it. Paths are turned into Linux paths (client_path). The password is
// not among them ("-host:user@host:port"): any local user can read a command line.
std::vector<std::string> job_mail_argv(const Connection& c, const MailValues& m);
std::vector<std::string> error_mail_argv(const Connection& c, const MailValues& m);

// Linux refuses to start a program with an argument longer than 128 KiB: a German reason when
// argv cannot be handed to the client.
Result<> argv_fits(const std::vector<std::string>& argv);

// The Linux path of a job's attachment field (Windows-1252): the UTF-8 name when it exists or
// nothing else does, else the raw bytes' name. Empty for an empty field.
std::string attachment_path(const std::string& field);

// A Windows-form path as the client on Linux must see it; a path that cannot be mapped is
// handed on as it stands (the client then reports the file missing).
std::string client_path(std::string_view winpath);

// What the client gets in its environment: a job mail's client gets our process id
// (CMAIL_PARENT_PID): it ends when we die and does not send when started just as we die, since
// a restarted dispatcher sends the job again. An error mail is never sent again, so its client
// may finish after we end. The password never goes this way (see start_client).
process::Environment job_mail_environment(const Connection& c);
process::Environment error_mail_environment(const Connection& c);
// The password as the client gets it (Windows-1252 like the other values).
std::string client_password(const Connection& c);

// data root + "CMail\cmail.exe", found without regard to case.
std::filesystem::path client_program(const std::string& cDatver);

// Starts the client without waiting, in the process's working directory (where an error mail's
// "Fehlermail.result" lands), with env (job_mail_environment, error_mail_environment) added to ours. Call it from the
// main thread: the client ends when the thread that started it ends (parent-death signal).
// The password, when given, goes through a pipe whose read end the client inherits, named in
// CMAIL_PASSWORD_FD; never through its environment or its arguments.
process::Started start_client(const std::string& cDatver, const std::vector<std::string>& argv,
                              const process::Environment& env,
                              const std::optional<std::string>& password = std::nullopt);

// Waits for the result file: with the normal pace a check after 5 and after 15 seconds; in the
// fast mode a poll every 10 ms up to the same 15 seconds. nullopt when it never appeared.
std::optional<std::string> wait_for_result(std::string_view result_winpath);

}  // namespace orvex::dispatch
