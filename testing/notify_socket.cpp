/*
 * Binds a Unix datagram socket at a path and receives one datagram per message, with poll-based
 * timeouts. wait_for calls next in 100 ms slices until a message contains the wanted text or the
 * time is spent.
 */
#include "testing/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace orvex::testing {

NotifySocket::NotifySocket(const std::filesystem::path& path) : path_(path) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path longer than sun_path is cut to fit, and the zeroed addr keeps the final terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot bind " + path.string());
}

NotifySocket::~NotifySocket() { ::close(fd_); }

std::optional<std::string> NotifySocket::next(int ms) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout and a poll error both give nullopt.
  if (::poll(&p, 1, ms) <= 0) return std::nullopt;
  char buf[4096];
  // One recv takes exactly one datagram; any bytes past 4096 are lost.
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> NotifySocket::wait_for(const std::string& part, int ms, std::string* seen) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    const auto m = next(100);
    if (!m) continue;
    if (seen != nullptr) *seen += "[" + *m + "] ";
    if (m->find(part) != std::string::npos) return m;
  }
  return std::nullopt;
}

}  // namespace orvex::testing
