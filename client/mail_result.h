#pragma once
// What became of one mail: filled by the SMTP dialogue, written as the result file.
#include <string>
#include <vector>

namespace cmail {

struct RecipientResult {
  std::string address;
  bool accepted = false;
  int code = 0;  // 0: not asked (the dialogue ended before RCPT)
  std::string text;
};

struct MailResult {
  bool accepted = false;
  // Not accepted, but worth another try later: a 4xx reply, a connection that failed or broke
  // before the server had the mail, a TLS failure that is not a refused certificate.
  bool temporary = false;
  // Where the dialogue ended when it was not accepted: "connect", "greeting", "hello",
  // "starttls", "login" (the server or the connection data, the same for every mail), or
  // "mail", "rcpt", "data", "message" (this mail); empty before any contact.
  std::string stage;
  std::string reason;  // one line for people; set on failure and on success
  std::string server;  // "host:port"
  std::string greeting;
  std::vector<RecipientResult> recipients;
  int code = 0;  // last SMTP reply that decided the outcome (end of DATA on success)
  std::string text;
  std::string message_id;
  bool tls = false;
  bool authenticated = false;
  bool dsn_requested = false;
};

}  // namespace cmail
