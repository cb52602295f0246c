#include "client/smtp_session.h"

#include <netdb.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace cmail {

namespace {

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // texts after "NNN-" / "NNN "
  std::string text() const {
    std::string all;
    for (const auto& l : lines) {
      if (!all.empty()) all += ' ';
      all += l;
    }
    return all;
  }
  std::string summary() const { return std::to_string(code) + " " + text(); }
};

// Ends the dialogue with a reason; the caller turns it into the result.
struct Stop {
  std::string reason;
  Reply reply;
  Refusal refusal = Refusal::None;
  bool temporary = false;  // also without a 4xx reply
};

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The machine's fully-qualified name from the resolver; empty when it has none (a bare short
// name is refused by strict servers).
std::string fully_qualified_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
  std::string found = name;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) == 0) {
    if (list && list->ai_canonname) found = list->ai_canonname;
    ::freeaddrinfo(list);
  }
  const auto dot = found.find('.');
  if (dot == std::string::npos || dot == 0 || found.back() == '.' || found.rfind("localhost", 0) == 0) return {};
  return found;
}

// An address goes into a command line between angle brackets: nothing may break out.
void check_address(const std::string& address) {
  if (address.empty()) throw Stop{"leere Adresse", {}};
  for (unsigned char c : address)
    if (c < 0x21 || c == 0x7F || c == '<' || c == '>')
      throw Stop{"ungültige Adresse \"" + address + "\"", {}};
}

// Thrown when the run may not let the final "." go: the connection is left unfinished, so the
// server drops the message, and no fresh session may send it either.
class CommitRefused : public ConnectionError {
 public:
  using ConnectionError::ConnectionError;
};

}  // namespace

class SmtpSession::Dialogue {
 public:
  explicit Dialogue(const SessionOptions& options) : options_(options), connection_(options.timeout) {}

  // The per-mail half of the options and the result this mail fills.
  void begin(const SessionOptions& job, MailResult& result) {
    job_ = &job;
    result_ = &result;
    committed_ = false;
    connection_.set_deadline(job.deadline);
    result.greeting = greeting_;
    result.tls = tls_;
    result.authenticated = authenticated_;
  }
  bool connected() const { return connected_; }
  // Connected, and fit for another mail.
  bool usable() const { return connected_ && usable_; }
  // The connection may still take a QUIT, but no further mail.
  void retire() { usable_ = false; }
  void open();
  void transaction(const Envelope& envelope, const std::string& message);
  void quit_quietly(const SessionOptions* job, std::chrono::milliseconds bound);
  void drop() {
    connected_ = usable_ = false;
    connection_.close();
  }
  // The final "." went out: from here a lost answer leaves the outcome open.
  bool committed() const { return committed_; }

 private:
  Reply read_reply();
  Reply command(const std::string& line, const std::string& shown = {});
  // Several commands in one write when the server offers PIPELINING; the replies in order.
  std::vector<Reply> commands(const std::vector<std::string>& lines);
  void expect(const Reply& reply, int code, const std::string& what) {
    if (reply.code != code) throw Stop{what + ": " + reply.summary(), reply};
  }
  void at(const char* stage) {
    result_->stage = stage;
    if (job_->on_stage) job_->on_stage(stage);
  }
  void hello();
  void authenticate();
  void authenticate_with_token(const std::set<std::string>& offered, const std::string& list);
  void log(std::string_view prefix, std::string_view line) {
    if (job_ != nullptr && job_->log) job_->log(std::string(prefix) + std::string(line));
  }

  const SessionOptions options_;
  const SessionOptions* job_ = nullptr;
  MailResult* result_ = nullptr;
  Connection connection_;
  std::map<std::string, std::string> extensions_;  // keyword -> parameters
  bool connected_ = false;
  bool usable_ = false;
  bool committed_ = false;
  bool transactions_ = false;  // one began on this connection: the next starts with RSET
  std::string greeting_;
  bool tls_ = false;
  bool authenticated_ = false;
};

// The whole reply within one timeout and kMaxReplyLines: a server that sends "220-" lines
// without end, however slowly, cannot keep us.
Reply SmtpSession::Dialogue::read_reply() {
  Reply reply;
  const auto by = connection_.reply_deadline();
  for (;;) {
    if (reply.lines.size() >= kMaxReplyLines)
      throw PermanentConnectionError("Der Server sendet eine Antwort von mehr als " + std::to_string(kMaxReplyLines) +
                            " Zeilen; Versand abgebrochen");
    const std::string line = connection_.read_line(by);
    log("S: ", line);
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) ||
        !std::isdigit(static_cast<unsigned char>(line[2])))
      throw Stop{"Der Server sendet keine SMTP-Antwort: \"" + line.substr(0, 200) + "\"", {}};
    reply.code = std::stoi(line.substr(0, 3));
    reply.lines.push_back(line.size() > 4 ? line.substr(4) : "");
    if (line.size() == 3 || line[3] != '-') return reply;
  }
}

Reply SmtpSession::Dialogue::command(const std::string& line, const std::string& shown) {
  log("C: ", shown.empty() ? line : shown);
  connection_.write(line + "\r\n");
  return read_reply();
}

std::vector<Reply> SmtpSession::Dialogue::commands(const std::vector<std::string>& lines) {
  std::vector<Reply> replies;
  if (!extensions_.count("PIPELINING")) {
    for (const auto& line : lines) replies.push_back(command(line));
    return replies;
  }
  std::string group;
  for (const auto& line : lines) {
    log("C: ", line);
    group += line + "\r\n";
  }
  connection_.write(group);
  // Every reply is read before any is judged, so the next command meets an answer of its own.
  for (std::size_t i = 0; i < lines.size(); ++i) replies.push_back(read_reply());
  return replies;
}

void SmtpSession::Dialogue::hello() {
  std::string name = options_.helo_name;
  if (name.empty()) name = fully_qualified_host_name();
  if (name.empty()) name = connection_.local_address_literal();
  extensions_.clear();
  Reply reply = command("EHLO " + name);
  if (reply.code == 250) {
    for (size_t i = 1; i < reply.lines.size(); ++i) {
      std::istringstream words(reply.lines[i]);
      std::string keyword;
      words >> keyword;
      std::string rest;
      std::getline(words, rest);
      extensions_[upper(keyword)] = upper(rest);
    }
    return;
  }
  reply = command("HELO " + name);
  expect(reply, 250, "Der Server weist die Begrüßung (HELO " + name + ") ab");
}

void SmtpSession::Dialogue::authenticate() {
  const auto auth = extensions_.find("AUTH");
  if (auth == extensions_.end())
    throw Stop{std::string("Der Server bietet keine Anmeldung (AUTH) an") +
                   (connection_.tls() ? "" : " (ohne TLS; mit -starttls versuchen)"),
               {}};
  std::set<std::string> mechanisms;
  std::istringstream words(auth->second);
  for (std::string m; words >> m;) mechanisms.insert(m);
  if (options_.login != LoginMethod::Password) return authenticate_with_token(mechanisms, auth->second);

  const auto& s = options_.server;
  Reply reply;
  if (mechanisms.count("PLAIN")) {
    const std::string token = base64(std::string(1, '\0') + s.user + '\0' + s.password);
    reply = command("AUTH PLAIN " + token, "AUTH PLAIN ****");
  } else if (mechanisms.count("LOGIN")) {
    reply = command("AUTH LOGIN");
    if (reply.code == 334) reply = command(base64(s.user), "****");
    if (reply.code == 334) reply = command(base64(s.password), "****");
  } else {
    throw Stop{"kein gemeinsames Anmeldeverfahren (der Server bietet " + auth->second + ")", {}};
  }
  expect(reply, 235, "Anmeldung als " + s.user + " abgewiesen");
  authenticated_ = result_->authenticated = true;
}

// The token is fetched for each login, so a keeper that logs in anew gets a fresh one.
void SmtpSession::Dialogue::authenticate_with_token(const std::set<std::string>& offered, const std::string& list) {
  const std::string name(mechanism(options_.login));
  const auto& s = options_.server;
  if (!offered.count(name))
    throw Stop{"Der Server bietet die Anmeldung mit OAuth2-Token (" + name + ") nicht an (er bietet " + list + ")",
               {}, Refusal::TokenRefused};
  if (options_.token_command.empty())
    throw Stop{"auth = " + std::string(login_method_word(options_.login)) +
                   " braucht token_command in cmail.conf (das Programm, das das Token ausgibt)",
               {}, Refusal::TokenUnavailable};
  const TokenRun run =
      run_token_command(options_.token_command, std::min(Connection::Clock::now() + options_.timeout, job_->deadline));
  if (run.failure)
    throw Stop{"Kein OAuth2-Token für die Anmeldung als " + s.user + ": " + run.failure->reason, {},
               Refusal::TokenUnavailable, run.failure->temporary};
  const std::string response = options_.login == LoginMethod::XOAuth2
                                   ? xoauth2_response(s.user, run.token)
                                   : oauthbearer_response(s.user, s.host, s.port, run.token);
  Reply reply = command("AUTH " + name + " " + base64(response), "AUTH " + name + " ****");
  std::string status;
  if (reply.code == 334) {
    // The server's error challenge: answered so that the exchange ends, then its final reply.
    status = challenge_status(reply.lines.empty() ? std::string() : reply.lines.front());
    reply = command(base64(error_challenge_answer(options_.login)));
  }
  if (reply.code != 235)
    throw Stop{"Der Mail-Server weist das OAuth2-Token für " + s.user + " ab" +
                   (status.empty() ? "" : " (Status " + status + ")") + ": " + reply.summary(),
               reply, Refusal::TokenRefused};
  authenticated_ = result_->authenticated = true;
}

void SmtpSession::Dialogue::open() {
  greeting_.clear();
  tls_ = authenticated_ = transactions_ = false;
  at("connect");
  connection_.connect(options_.server.host, options_.server.port);
  connected_ = usable_ = true;
  if (options_.implicit_tls) {
    at("tls");
    connection_.start_tls(options_.server.host, options_.tls, Connection::Handshake::FirstBytes);
    tls_ = result_->tls = true;
  }
  at("greeting");
  const Reply greeting = read_reply();
  greeting_ = result_->greeting = greeting.text();
  expect(greeting, 220, "Der Server weist die Verbindung ab");
  at("hello");
  hello();

  if (options_.starttls && !tls_) {
    at("starttls");
    if (!extensions_.count("STARTTLS")) throw Stop{"Der Server bietet kein STARTTLS an", {}};
    expect(command("STARTTLS"), 220, "Der Server weist STARTTLS ab");
    // Anything sent before the handshake could be injected plain text.
    if (connection_.has_buffered_input()) throw Stop{"Unerwartete Daten des Servers vor TLS", {}};
    connection_.start_tls(options_.server.host, options_.tls, Connection::Handshake::AfterStartTls);
    tls_ = result_->tls = true;
    hello();
  }
  at("login");
  if (!options_.server.user.empty()) authenticate();
}

void SmtpSession::Dialogue::transaction(const Envelope& envelope, const std::string& message) {
  at("mail");
  // Before anything of the mail goes out: a server without SMTPUTF8 could take the address only
  // garbled.
  if (envelope.smtputf8 && !extensions_.count("SMTPUTF8"))
    throw Stop{"Der Mail-Server nimmt keine Adressen mit Umlauten im Namen an (SMTPUTF8)", {}, Refusal::NoSmtpUtf8};
  const bool dsn = job_->dsn.any() && extensions_.count("DSN");
  result_->dsn_requested = dsn;
  std::string mail = "MAIL FROM:<" + envelope.from + ">";
  if (envelope.smtputf8) {
    // The headers then carry UTF-8 (RFC 6532).
    if (extensions_.count("8BITMIME")) mail += " BODY=8BITMIME";
    mail += " SMTPUTF8";
  }
  if (dsn) {
    mail += " RET=HDRS";
    if (!envelope.envid.empty()) mail += " ENVID=" + xtext(envelope.envid);
  }
  std::string notify;
  if (dsn) {
    for (const auto& [on, word] : {std::pair{job_->dsn.success, "SUCCESS"},
                                   std::pair{job_->dsn.failure, "FAILURE"},
                                   std::pair{job_->dsn.delay, "DELAY"}})
      if (on) notify += (notify.empty() ? "" : ",") + std::string(word);
  }
  // The mail before on this connection may have ended anywhere: RSET starts clean.
  std::vector<std::string> group;
  if (transactions_) group.push_back("RSET");
  transactions_ = true;
  group.push_back(mail);
  for (const auto& rcpt : result_->recipients) {
    std::string line = "RCPT TO:<" + rcpt.address + ">";
    // ORCPT's rfc822 type holds only ASCII; a UTF-8 address goes without it.
    if (dsn) line += " NOTIFY=" + notify + (ascii(rcpt.address) ? " ORCPT=rfc822;" + xtext(rcpt.address) : "");
    group.push_back(line);
  }
  const std::vector<Reply> replies = commands(group);
  std::size_t next = 0;
  if (group.front() == "RSET") expect(replies[next++], 250, "Der Server weist RSET ab");
  expect(replies[next++], 250, "Der Server weist den Absender " + envelope.from + " ab");
  at("rcpt");

  std::string refused;
  Reply first_refusal;
  for (auto& rcpt : result_->recipients) {
    const Reply& reply = replies[next++];
    rcpt.code = reply.code;
    rcpt.text = reply.text();
    rcpt.accepted = reply.code == 250 || reply.code == 251;
    // A permanent refusal decides over a temporary one: the mail could never go as it is.
    const bool decides = refused.empty() || (reply.code >= 500 && first_refusal.code < 500);
    if (!rcpt.accepted && decides) {
      refused = rcpt.address + ": " + reply.summary();
      first_refusal = reply;
    }
  }
  // All or nothing: a partly sent job would be sent again in full.
  if (!refused.empty()) {
    for (auto& rcpt : result_->recipients)
      if (rcpt.accepted) {
        rcpt.accepted = false;
        rcpt.text += " (nicht gesendet: ein anderer Empfänger wurde abgewiesen)";
      }
    command("RSET");
    throw Stop{"Empfänger abgewiesen: " + refused, first_refusal};
  }

  at("data");
  expect(command("DATA"), 354, "Der Server weist DATA ab");
  at("message");
  log("C: ", "<message, " + std::to_string(message.size()) + " bytes>");
  const std::string data = dot_stuff(message);
  constexpr std::string_view kEnd = ".\r\n";
  connection_.write(std::string_view(data).substr(0, data.size() - kEnd.size()));
  // Without the final "." the server drops the message: stopping here sends nothing.
  if (job_->may_commit && !job_->may_commit())
    throw CommitRefused("Versand abgebrochen (cmail wurde beendet); nichts gesendet");
  committed_ = true;
  connection_.write(kEnd);
  const Reply end = read_reply();
  if (end.code != 250) {
    for (auto& rcpt : result_->recipients) rcpt.accepted = false;
    throw Stop{"Der Server weist die Nachricht ab: " + end.summary(), end};
  }
  result_->verdict = Verdict::Accepted;
  result_->code = end.code;
  result_->text = end.text();
  result_->reason = "angenommen: " + end.summary();
}

void SmtpSession::Dialogue::quit_quietly(const SessionOptions* job, std::chrono::milliseconds bound) {
  if (!connected_) return;
  // The mail's own options may be gone by now.
  job_ = job;
  const auto by = Connection::Clock::now() + bound;
  connection_.set_deadline(job != nullptr ? std::min(by, job->deadline) : by);
  try {
    command("QUIT");
  } catch (...) {
    // The outcome is settled; a lost QUIT reply changes nothing.
  }
  drop();
}

namespace {

}  // namespace

std::string dot_stuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (line_start && c == '.') out += '.';
    if (c == '\n' && (i == 0 || message[i - 1] != '\r')) out += '\r';
    out += c;
    line_start = c == '\n';
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

std::string xtext(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c >= '!' && c <= '~' && c != '+' && c != '=') {
      out += static_cast<char>(c);
    } else {
      out += '+';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

SmtpSession::SmtpSession(const SessionOptions& options) : dialogue_(std::make_unique<Dialogue>(options)) {
  server_ = server_text(options.server);
}

SmtpSession::~SmtpSession() = default;

bool SmtpSession::open() const { return dialogue_->usable(); }

MailResult SmtpSession::send(const SessionOptions& job, const Envelope& envelope, const std::string& message) {
  for (bool fresh_tried = false;;) {
    MailResult result;
    result.server = server_;
    for (const auto& to : envelope.to) result.recipients.push_back({to, false, 0, ""});
    if (dialogue_->connected() && !dialogue_->usable()) dialogue_->quit_quietly(&job, kGoodbye);
    // A connection that carried mails before may have been closed by the server meanwhile.
    const bool reused = dialogue_->connected();
    bool session_lost = false;
    dialogue_->begin(job, result);
    try {
      check_address(envelope.from);
      for (const auto& to : envelope.to) check_address(to);
      if (!reused) {
        mails_ = 0;
        dialogue_->open();
      }
      ++mails_;
      dialogue_->transaction(envelope, message);
      return result;
    } catch (const Stop& stop) {
      result.reason = stop.reason;
      result.refusal = stop.refusal;
      result.code = stop.reply.code;
      result.text = stop.reply.text();
      result.verdict =
          stop.temporary || (stop.reply.code >= 400 && stop.reply.code < 500) ? Verdict::Temporary : Verdict::Failure;
      // 421: the server closes the session. Before MAIL the connection is of no use either.
      session_lost = stop.reply.code == 421;
      if (session_lost || result.connection_level()) dialogue_->retire();
      if (result.temporary()) result.reason += " (vorübergehend; später neuer Versuch)";
    } catch (const CommitRefused& e) {
      // The unfinished DATA makes the connection unusable; the run is ending, so no fresh one.
      dialogue_->drop();
      result.verdict = Verdict::Temporary;
      result.reason = e.what();
      return result;
    } catch (const ConnectionError& e) {
      // The connection is in an unknown state: no QUIT.
      dialogue_->drop();
      session_lost = true;
      result.reason = e.what();
      if (dynamic_cast<const PlainTextReply*>(&e) != nullptr) result.refusal = Refusal::PlainTextOnTls;
      // A refused certificate or a hostile server stays refused; a lost or broken connection may
      // work later.
      result.verdict =
          dynamic_cast<const PermanentConnectionError*>(&e) == nullptr ? Verdict::Temporary : Verdict::Failure;
      if (dialogue_->committed())
        result.reason = "Ausgang ungewiss: die Nachricht ging ganz an den Server, seine Antwort blieb aus (" +
                        result.reason + "); ein späterer Versuch kann sie doppelt zustellen";
    }
    // A session that served earlier mails and broke before this one's final "." had nothing of it:
    // the mail goes once more, on a fresh connection.
    if (reused && session_lost && !dialogue_->committed() && !fresh_tried && result.temporary()) {
      fresh_tried = true;
      if (job.log) job.log("cmail: die Sitzung brach ab (" + result.reason + "); neuer Versuch auf neuer Verbindung");
      continue;
    }
    return result;
  }
}

void SmtpSession::quit(const SessionOptions* job, std::chrono::milliseconds bound) { dialogue_->quit_quietly(job, bound); }

MailResult send_mail(const SessionOptions& options, const Envelope& envelope,
                     const std::string& message) {
  SmtpSession session(options);
  const MailResult result = session.send(options, envelope, message);
  if (options.on_settled) options.on_settled(result);
  session.quit(&options, options.timeout);
  return result;
}

}  // namespace cmail
