#pragma once
// Debian's Postfix as a submission server on 127.0.0.1, run from a configuration folder of the
// test's own: its own queue and data folders, a free port, STARTTLS with the test CA's server
// certificate (and, when asked for, a second listener with TLS from the first byte, as on port
// 465), AUTH PLAIN/LOGIN through a Cyrus sasldb of its own, and the discard transport, so
// that nothing leaves the machine. Needs root (the queue belongs to the postfix user); the
// system's own Postfix is never touched. Stopped when the object ends, also after a failed test.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace orvex::testing {

struct PostfixOptions {
  std::string user = "demo";        // the one login in the sasldb
  std::string password = "geheim";
  // More main.cf lines ("key = value"), after ours: a later line wins.
  std::vector<std::string> main_cf;
  // A second listener with smtpd_tls_wrappermode = yes (wrapper_port()).
  bool tls_wrapper = false;
};

class PostfixServer {
 public:
  // Why no Postfix can run here (not root, not installed); empty when one can.
  static std::string unavailable();

  // Throws std::runtime_error with Postfix's own words when it does not start.
  explicit PostfixServer(const PostfixOptions& options = {});
  ~PostfixServer();
  PostfixServer(const PostfixServer&) = delete;
  PostfixServer& operator=(const PostfixServer&) = delete;

  int port() const { return port_; }
  int wrapper_port() const { return wrapper_port_; }  // 0 without tls_wrapper
  const std::filesystem::path& config_dir() const { return conf_; }

  // Sets main.cf parameters ("key = value"; "key =" clears) and reloads; returns once the reload
  // is in the log, so the next connection meets the new settings.
  void configure(const std::vector<std::string>& settings);

  // The instance's log so far.
  std::string log() const;
  // Envelope recipients of every mail Postfix took, in the order it handled them (its own
  // notices, such as delivery reports to the sender, left out).
  std::vector<std::string> delivered() const;
  // Logins Postfix refused (one line per refused AUTH).
  int failed_logins() const;
  // SMTP sessions that ended so far, and the logins they made (Postfix's "disconnect from ...
  // auth=N" lines).
  struct Sessions {
    int ended = 0;
    int logins = 0;
  };
  Sessions sessions() const;
  // Kills this instance's smtpd processes, as a crash or an administrator would: every open
  // SMTP session breaks off without a goodbye. Returns how many there were.
  int end_sessions() const;
  // How often part occurs in the log.
  int count_in_log(const std::string& part) const;
  // Waits until holds(log()) or bound; the result of the last check.
  bool wait_for_log(const std::function<bool(const std::string&)>& holds,
                    std::chrono::seconds bound = std::chrono::seconds(30)) const;

 private:
  void postfix(const std::vector<std::string>& args) const;
  TempDir dir_;
  std::filesystem::path conf_;
  int port_ = 0;
  int wrapper_port_ = 0;
  bool started_ = false;
};

}  // namespace orvex::testing
