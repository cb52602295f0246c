#pragma once
// tests/smtp_server.py as a child process on a free port, storing into its own maildir.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace orvex::testing {

struct ServerOptions {
  bool tls = false;            // STARTTLS with the test CA's server certificate
  bool tls_elsewhere = false;  // STARTTLS with a certificate for another name
  bool implicit_tls = false;   // with tls or tls_elsewhere: TLS from the first byte instead
  bool smtputf8 = true;        // offered, as aiosmtpd and Postfix do by default
  std::string oauth_token;     // offer XOAUTH2 and OAUTHBEARER; only this token works
  std::string auth;            // "USER:PASS"; empty: no AUTH
  std::vector<std::string> auth_exclude;
  bool dsn = false;
  std::vector<std::string> reject;
  std::vector<std::string> defer;  // answered with 451
  bool reject_data = false;

  ServerOptions& with_tls() { tls = true; return *this; }
  ServerOptions& with_tls_elsewhere() { tls_elsewhere = true; return *this; }
  ServerOptions& with_implicit_tls() { implicit_tls = true; return *this; }
  ServerOptions& without_smtputf8() { smtputf8 = false; return *this; }
  ServerOptions& with_oauth_token(std::string token) { oauth_token = std::move(token); return *this; }
  ServerOptions& with_auth(std::string login) { auth = std::move(login); return *this; }
  ServerOptions& without_auth_mechanism(std::string m) { auth_exclude.push_back(std::move(m)); return *this; }
  ServerOptions& with_dsn() { dsn = true; return *this; }
  ServerOptions& rejecting(std::string address) { reject.push_back(std::move(address)); return *this; }
  ServerOptions& rejecting_data() { reject_data = true; return *this; }
  ServerOptions& deferring(std::string address) { defer.push_back(std::move(address)); return *this; }
};

class TestServer {
 public:
  explicit TestServer(const ServerOptions& options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::filesystem::path maildir() const { return dir_ / "maildir"; }
  // Number of messages stored so far.
  int stored() const;
  // Raw bytes of message n (1-based) and its envelope.
  std::string message(int n) const;
  nlohmann::json envelope(int n) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace orvex::testing
