/*
 * Writes a mail result as JSON to the path the dispatcher reads. It either goes through the
 * program's whole-file write, or it overwrites the bytes of a file prepared earlier. On the
 * in-place path, server texts are shortened until the JSON fits the prepared room. Then the bytes
 * are written, truncated and synced on the same inode.
 */
#include "client/result_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cmail {

orvex::files::Status write_result_file(std::string_view path, const MailResult& result) {
  return orvex::files::write_file(path, result_json(result));
}

orvex::files::Status write_prepared_result(std::string_view path, const MailResult& result, std::size_t room) {
  std::string text = result_json(result);
  if (text.size() > room) {
    MailResult cut = result;
    // There are two passes. First every server text is cut to 200 bytes, then all of them are
    // emptied, stopping as soon as the JSON fits.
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
  // Neither O_CREAT nor O_TRUNC is used: the prepared file must already exist. Its blocks stay
  // allocated until ftruncate below shrinks it to the written length.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    // Each pwrite starts at offset done, so after a short write the next call continues exactly
    // where the previous one stopped.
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
