#pragma once
// One SMTP dialogue: TLS from the first byte or STARTTLS, greeting, EHLO, AUTH (password or
// OAuth2 token), MAIL/RCPT (with DSN when offered, SMTPUTF8 when needed), DATA, QUIT. Every
// failure ends up in the returned MailResult, never as an exception.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/arguments.h"
#include "client/connection.h"
#include "client/contract.h"
#include "client/oauth.h"

namespace cmail {

struct SessionOptions {
  Server server;
  bool starttls = false;
  bool implicit_tls = false;  // TLS from the first byte (port 465); starttls is then not used
  TlsOptions tls;
  LoginMethod login = LoginMethod::Password;
  std::vector<std::string> token_command;  // gives the access token of an OAuth2 login
  std::chrono::milliseconds timeout{60000};  // for connecting and for each whole reply
  // The end of the whole run; no wait goes past it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  DsnRequest dsn;
  std::string helo_name;  // empty: this machine's host name
  std::function<void(std::string_view)> log;  // dialogue lines for -v; may be empty
  // Called once as soon as the outcome is known, before QUIT: a slow goodbye must not
  // delay the result file. May be empty.
  std::function<void(const MailResult&)> on_settled;
  // Asked right before the final "." of DATA, the point after which the server may have the
  // mail: false ends the dialogue with nothing sent. May be empty.
  std::function<bool()> may_commit;
  // Told each stage of the dialogue as it begins ("connect" ... "message"). May be empty.
  std::function<void(const char*)> on_stage;
};

// A reply with more lines than this is taken as a hostile server (EHLO lists about a dozen).
constexpr size_t kMaxReplyLines = 100;

struct Envelope {
  std::string from;  // bare addresses, domains as A-labels (address.h)
  std::vector<std::string> to;
  std::string envid;  // for DSN; empty: none
  // An address of the mail has a local part beyond ASCII: it goes only with SMTPUTF8.
  bool smtputf8 = false;
};

// One mail on a connection of its own: send, on_settled, QUIT.
MailResult send_mail(const SessionOptions& options, const Envelope& envelope,
                     const std::string& message);

// A login that carries one mail after the other: the first opens the connection, each later one
// begins with RSET. A connection that served earlier mails and breaks before a mail's final "."
// (closed, reset, 421) is replaced by a fresh one and that mail sent once more; after the final
// "." nothing is ever sent again.
class SmtpSession {
 public:
  // The server's half of options: server, starttls, implicit_tls, tls, login, token_command,
  // timeout, helo_name.
  explicit SmtpSession(const SessionOptions& options);
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  // One mail, with the mail's half of job: deadline, dsn, log, may_commit, on_stage (on_settled
  // is the caller's). Connects first when no usable connection is open.
  MailResult send(const SessionOptions& job, const Envelope& envelope, const std::string& message);
  // A connection is open and fit for another mail.
  bool open() const;
  // Mails begun on the open connection.
  int mails() const { return mails_; }
  // QUIT within bound (and job's deadline when given), then closed.
  void quit(const SessionOptions* job, std::chrono::milliseconds bound);

  static constexpr std::chrono::seconds kGoodbye{2};

 private:
  class Dialogue;
  std::unique_ptr<Dialogue> dialogue_;
  std::string server_;
  int mails_ = 0;
};

// DATA payload: a "." starting a line doubled, line ends CR LF, ends with CR LF "." CR LF.
std::string dot_stuff(std::string_view message);

// RFC 3461 xtext for ENVID and ORCPT.
std::string xtext(std::string_view text);

}  // namespace cmail
