#pragma once
// The contract between the mail client and everything that starts it or reads what it left:
// its exit codes, the result file's status words and fields, one writer and one reader. The
// client, the dispatcher, --status and the tests all go through here.
//
// The file format is fixed: peers look only for the exact substrings "status": "failure" and
// "status": "accepted" ("failure" first), so their spacing is part of it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cmail {

// Exit codes of cmail.
inline constexpr int kExitAccepted = 0;  // also when the result file could not be written afterwards
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;        // malformed command line
inline constexpr int kExitTemporary = 3;    // not sent, worth another try later
inline constexpr int kExitNotPrepared = 4;  // nothing sent: the result file could not be prepared

// What became of a mail.
enum class Verdict {
  Accepted,   // the server took it: final
  Temporary,  // not taken now; another try later may go
  Failure,    // refused for good
  Unclear,    // a result file that says none of these (a foreign or damaged one)
};

// What kind of refusal, where someone acts on the kind; the reason says it in words. Each is
// final for the mail (or, at the login, for every mail until the settings are mended).
enum class Refusal {
  None,
  BadDomain,         // an address whose domain is no valid internationalised name: nothing sent
  NoSmtpUtf8,        // a local part beyond ASCII, and the server does not offer SMTPUTF8
  TokenRefused,      // the server refused the OAuth2 token
  TokenUnavailable,  // the token program failed, ran too long or gave no token
  PlainTextOnTls,    // implicit TLS set, but the server answered in plain text
};

struct RecipientResult {
  std::string address;
  bool accepted = false;
  int code = 0;  // 0: not asked (the dialogue ended before RCPT)
  std::string text;
};

struct MailResult {
  Verdict verdict = Verdict::Failure;
  // Where the dialogue ended when it was not accepted: "connect", "greeting", "hello",
  // "tls", "starttls", "login" (the server or the connection data, the same for every mail), or
  // "mail", "rcpt", "data", "message" (this mail); empty before any contact.
  std::string stage;
  std::string reason;  // one line for people; set on failure and on success
  Refusal refusal = Refusal::None;
  std::string server;  // "host:port"
  std::string greeting;
  std::vector<RecipientResult> recipients;
  int code = 0;  // last SMTP reply that decided the outcome (end of DATA on success)
  std::string text;
  std::string message_id;
  bool tls = false;
  bool authenticated = false;
  bool dsn_requested = false;

  bool accepted() const { return verdict == Verdict::Accepted; }
  bool temporary() const { return verdict == Verdict::Temporary; }
  // Up to the login the dialogue is the same for every mail: a server that cannot be reached
  // or turns us away there turns every mail away.
  bool connection_level() const;
  // "CODE text" as the server sent it; empty when it sent none.
  std::string reply() const;
  // The reason and, when it says more, the server's text: what the operator needs to know.
  std::string explained() const;
};

// The status word of a verdict as the file carries it ("accepted", "temporary", "failure").
std::string_view status_word(Verdict verdict);
// The word of a refusal as the file carries it ("domain", "smtputf8", "token", "token_command",
// "plaintext"); empty for none.
std::string_view refusal_word(Refusal refusal);
// The refusal a word names; None for an empty or unknown word.
Refusal refusal_named(std::string_view word);

// --- writing --------------------------------------------------------------------------------

// The final result file's text.
std::string result_json(const MailResult& result);

// A full disk must not keep the outcome of a delivered mail from being recorded. Before the
// mail goes out, the result file is written as "sending" (no verdict yet), padded to the room
// the final result may take; the final text then goes into those blocks in place.
std::size_t result_room(const MailResult& base);
std::string sending_json(std::size_t room);

// --- reading --------------------------------------------------------------------------------

// Whether the text is still the "sending" placeholder: the client is at work or died at it.
bool still_sending(std::string_view text);
// Whether the text is whole: the final result goes into the prepared file in place, so text
// that is no complete JSON may be half written while the client still runs.
bool complete(std::string_view text);

// Everything a result file says. The verdict follows the substrings (failure first, then
// accepted), then a "temporary" status or flag; else Unclear. A text that is no JSON (an
// older client wrote plain text) keeps its words as the reason.
MailResult read_result(std::string_view text);

}  // namespace cmail
