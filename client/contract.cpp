#include "client/contract.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace cmail {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kFailureWord = R"("status": "failure")";
constexpr std::string_view kAcceptedWord = R"("status": "accepted")";
constexpr std::string_view kTemporaryWord = R"("status": "temporary")";
constexpr std::string_view kSendingWord = R"("status": "sending")";

constexpr Refusal kRefusals[] = {Refusal::BadDomain, Refusal::NoSmtpUtf8, Refusal::TokenRefused,
                                 Refusal::TokenUnavailable, Refusal::PlainTextOnTls};

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string now_iso8601() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return buf;
}

template <class T>
void take(const json& j, const char* key, T& into) {
  const auto it = j.find(key);
  if (it == j.end()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) into = it->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) into = it->get<bool>();
  } else {
    if (it->is_number_integer()) into = it->get<T>();
  }
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

bool MailResult::connection_level() const {
  return stage == "connect" || stage == "tls" || stage == "greeting" || stage == "hello" || stage == "starttls" ||
         stage == "login";
}

std::string MailResult::reply() const {
  if (code == 0) return {};
  return text.empty() ? std::to_string(code) : std::to_string(code) + " " + text;
}

std::string MailResult::explained() const {
  if (text.empty() || text == reason) return reason;
  return reason.empty() ? text : reason + " - " + text;
}

std::string_view status_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::Accepted: return "accepted";
    case Verdict::Temporary: return "temporary";
    case Verdict::Failure: return "failure";
    case Verdict::Unclear: break;
  }
  return "unclear";
}

std::string_view refusal_word(Refusal refusal) {
  switch (refusal) {
    case Refusal::None: break;
    case Refusal::BadDomain: return "domain";
    case Refusal::NoSmtpUtf8: return "smtputf8";
    case Refusal::TokenRefused: return "token";
    case Refusal::TokenUnavailable: return "token_command";
    case Refusal::PlainTextOnTls: return "plaintext";
  }
  return "";
}

Refusal refusal_named(std::string_view word) {
  for (const Refusal known : kRefusals)
    if (!word.empty() && word == refusal_word(known)) return known;
  return Refusal::None;
}

std::string result_json(const MailResult& r) {
  json j;
  // First in the file: a reader that catches the prepared file being overwritten sees the
  // final word or text that is no JSON yet. A temporary outcome shows neither word: a peer
  // that knows only those keeps the job and tries again.
  const std::string_view status = status_word(r.verdict == Verdict::Unclear ? Verdict::Failure : r.verdict);
  j["status"] = status;
  j["temporary"] = r.temporary();
  j["stage"] = r.stage;
  j["reason"] = r.reason;
  j["refusal"] = refusal_word(r.refusal);
  j["server"] = r.server;
  j["greeting"] = r.greeting;
  j["recipients"] = json::array();
  for (const auto& rcpt : r.recipients) {
    json one;
    one["address"] = rcpt.address;
    // Peers search the whole file: a failed mail must not show "accepted" anywhere.
    one["status"] = r.accepted() ? (rcpt.accepted ? "accepted" : "failure") : status;
    one["code"] = rcpt.code;
    one["text"] = rcpt.text;
    j["recipients"].push_back(std::move(one));
  }
  j["code"] = r.code;
  j["text"] = r.text;
  j["message_id"] = r.message_id;
  j["tls"] = r.tls;
  j["authenticated"] = r.authenticated;
  j["dsn_requested"] = r.dsn_requested;
  j["time"] = now_iso8601();
  // Server texts may carry bytes that are not UTF-8; replace them rather than throw.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::size_t result_room(const MailResult& base) {
  // The server's texts are not known yet: room for a long greeting and a reply per recipient.
  return result_json(base).size() + 4096 + 1024 * base.recipients.size();
}

std::string sending_json(std::size_t room) {
  // Short, so that every final result overwrites all of it: the blanks after it keep the
  // file valid JSON while the final text goes in.
  std::string text = "{" + std::string(kSendingWord) + "}\n";
  if (text.size() < room) text.append(room - text.size(), ' ');
  return text;
}

bool still_sending(std::string_view text) { return has(text, kSendingWord); }

bool complete(std::string_view text) { return json::accept(text); }

MailResult read_result(std::string_view text) {
  MailResult r;
  const json j = json::parse(text, nullptr, false);
  if (j.is_object()) {
    take(j, "stage", r.stage);
    take(j, "reason", r.reason);
    std::string refusal;
    take(j, "refusal", refusal);
    r.refusal = refusal_named(refusal);
    take(j, "server", r.server);
    take(j, "greeting", r.greeting);
    take(j, "code", r.code);
    take(j, "text", r.text);
    take(j, "message_id", r.message_id);
    take(j, "tls", r.tls);
    take(j, "authenticated", r.authenticated);
    take(j, "dsn_requested", r.dsn_requested);
    if (const auto list = j.find("recipients"); list != j.end() && list->is_array()) {
      for (const json& one : *list) {
        if (!one.is_object()) continue;
        RecipientResult rcpt;
        take(one, "address", rcpt.address);
        take(one, "code", rcpt.code);
        take(one, "text", rcpt.text);
        std::string status;
        take(one, "status", status);
        rcpt.accepted = status == "accepted";
        r.recipients.push_back(std::move(rcpt));
      }
    }
  } else {
    // An older client wrote plain text: its words are all the reason there is.
    r.reason = trimmed(text.substr(0, 2000));
  }
  bool temporary_flag = false;
  if (j.is_object()) take(j, "temporary", temporary_flag);
  if (has(text, kFailureWord)) {
    r.verdict = Verdict::Failure;
  } else if (has(text, kAcceptedWord)) {
    r.verdict = Verdict::Accepted;
  } else if (has(text, kTemporaryWord) || temporary_flag) {
    r.verdict = Verdict::Temporary;
  } else {
    r.verdict = Verdict::Unclear;
  }
  return r;
}

}  // namespace cmail
