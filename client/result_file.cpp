#include "client/result_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  // First in the file: a reader that catches the prepared file being overwritten sees the
  // final word or text that is no JSON yet. A temporary outcome shows neither word: the
  // dispatcher keeps the job and tries again later.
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

std::size_t result_room(const MailResult& base) {
  // The server's texts are not known yet: room for a long greeting and a reply per recipient.
  return result_json(base).size() + 4096 + 1024 * base.recipients.size();
}

std::string sending_json(std::size_t room) {
  // Short, so that every final result overwrites all of it: the blanks after it keep the
  // file valid JSON while the final text goes in.
  std::string text = "{\"status\": \"sending\"}\n";
  if (text.size() < room) text.append(room - text.size(), ' ');
  return text;
}

orvex::files::Status write_prepared_result(std::string_view path, const MailResult& result, std::size_t room) {
  std::string text = result_json(result);
  if (text.size() > room) {
    MailResult cut = result;
    for (std::size_t keep : {std::size_t{200}, std::size_t{0}}) {
      for (std::string* s : {&cut.greeting, &cut.text, &cut.reason})
        if (s->size() > keep) s->resize(keep);
      for (auto& r : cut.recipients)
        if (r.text.size() > keep) r.text.resize(keep);
      text = result_json(cut);
      if (text.size() <= room) break;
    }
  }
  const auto fail = [&](int err) {
    return orvex::files::Status::failure("Ergebnisdatei " + std::string(path) +
                                         " konnte nicht geschrieben werden: " + std::strerror(err));
  };
  std::string target;
  try {
    target = orvex::files::resolve(path).string();
  } catch (const std::exception& e) {
    return orvex::files::Status::failure(e.what());
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  return orvex::files::Status::ok();
}

}  // namespace cmail
