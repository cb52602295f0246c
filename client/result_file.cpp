#include "result_file.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace cmail {

namespace {

std::string now_iso8601() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return buf;
}

}  // namespace

std::string result_json(const MailResult& r) {
  nlohmann::ordered_json j;
  // A temporary outcome shows neither word: the dispatcher keeps the job and tries again later.
  const char* status = r.accepted ? "accepted" : r.temporary ? "temporary" : "failure";
  j["status"] = status;
  j["temporary"] = !r.accepted && r.temporary;
  j["stage"] = r.stage;
  j["reason"] = r.reason;
  j["server"] = r.server;
  j["greeting"] = r.greeting;
  j["recipients"] = nlohmann::ordered_json::array();
  for (const auto& rcpt : r.recipients) {
    nlohmann::ordered_json one;
    one["address"] = rcpt.address;
    // The dispatcher searches the whole file: a failed mail must not show "accepted" anywhere.
    one["status"] = r.accepted && rcpt.accepted ? "accepted" : r.accepted ? "failure" : status;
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
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

orvex::files::Status write_result_file(std::string_view path, const MailResult& result) {
  return orvex::files::write_file(path, result_json(result));
}

}  // namespace cmail
