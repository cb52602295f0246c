#pragma once
// The session keeper: a small process that holds one SMTP login for the clients of a round.
// The first client of a round starts it (cmail --session-keeper) with the listening socket as
// descriptor 3 and its settings, password included, in a socket as descriptor 4; each later
// client hands its mail over that socket and gets its own outcome back (session_share.h).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "client/smtp_session.h"
#include "platform/result/result.h"

namespace cmail {

struct KeeperConfig {
  // The server's half: server (with the password), starttls, implicit_tls, tls, login,
  // token_command, timeout, helo_name.
  SessionOptions session;
  int mails_per_session = 100;  // then QUIT and a fresh login
  std::chrono::milliseconds idle{5000};
  std::chrono::milliseconds lifetime{std::chrono::minutes(10)};  // no job is taken after this
  pid_t dispatcher = 0;  // the keeper ends with it
  std::string socket_path;
  std::uint64_t socket_inode = 0;  // the keeper removes its socket only while it is still this one
  std::string lock_path;           // held by whoever starts or removes a keeper
};

inline constexpr const char* kKeeperArgument = "--session-keeper";
inline constexpr int kKeeperListenFd = 3;
inline constexpr int kKeeperConfigFd = 4;

std::vector<std::string> config_fields(const KeeperConfig& config);
orvex::Result<KeeperConfig> config_from(const std::vector<std::string>& fields);

// The keeper's whole life; returns its exit code.
int run_keeper(int listen_fd, int config_fd);

}  // namespace cmail
