/*
 * Starts the Python SMTP test server as a child process, turning each ServerOptions field into a
 * command-line flag, and reads back what it stored. The constructor waits for the child's first
 * stdout line, "PORT n", to learn the port it bound after being given port 0. It then keeps only
 * the child's stdin open; the destructor closes that and ends the child. stored, message and
 * envelope read the maildir, where message n is stored in a file numbered with four digits.
 */
#include "testing/test_server.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testing/child_process.h"
#include "testing/test_ca.h"

namespace orvex::testing {

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TestServer::TestServer(const ServerOptions& o) {
  std::vector<std::string> args = {ORVEX_PYTHON, std::string(ORVEX_SOURCE_DIR) + "/tests/smtp_server.py",
                                   "--port", "0", "--maildir", maildir().string()};
  if (o.tls || o.tls_elsewhere) {
    // When both flags are set, tls_elsewhere wins and the server uses the certificate issued only
    // for another DNS name.
    const ServerCert& cert = o.tls_elsewhere ? test_ca().elsewhere : test_ca().server;
    args.insert(args.end(), {"--tls-cert", cert.cert.string(), "--tls-key", cert.key.string()});
  }
  if (o.implicit_tls) args.push_back("--implicit-tls");
  if (!o.smtputf8) args.push_back("--no-smtputf8");
  if (!o.oauth_token.empty()) args.insert(args.end(), {"--oauth-token", o.oauth_token});
  if (!o.auth.empty()) args.insert(args.end(), {"--auth", o.auth});
  for (const auto& m : o.auth_exclude) args.insert(args.end(), {"--auth-exclude", m});
  if (o.dsn) args.push_back("--dsn");
  for (const auto& r : o.reject) args.insert(args.end(), {"--reject", r});
  for (const auto& d : o.defer) args.insert(args.end(), {"--defer", d});
  if (o.reject_data) args.push_back("--reject-data");

  const orvex::testing::PipedChild child = orvex::testing::spawn_piped(args, "test SMTP server");
  pid_ = child.pid;
  stdin_fd_ = child.stdin_fd;
  // A generous bound keeps a broken server from hanging the test.
  bool ended = false;
  // An empty line with ended set means the child's output closed before any line arrived; without
  // it, the wait ran out.
  const std::string line = orvex::testing::read_line(child.stdout_fd, 60, &ended);
  ::close(child.stdout_fd);
  if (line.empty()) throw std::runtime_error(ended ? "test SMTP server ended at start" : "test SMTP server did not start");
  if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1)
    throw std::runtime_error("unexpected first line from the test SMTP server: " + line);
}

TestServer::~TestServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  orvex::testing::end_server(pid_);
}

int TestServer::stored() const {
  int n = 0;
  std::error_code ec;
  // With an error code, a missing maildir yields an end iterator instead of throwing, so the count
  // is 0.
  for (const auto& e : std::filesystem::directory_iterator(maildir(), ec))
    if (e.path().extension() == ".eml") ++n;
  return n;
}

std::string TestServer::message(int n) const {
  char name[16];
  // n = 7 gives 0007.eml; numbers above 9999 simply get more digits.
  std::snprintf(name, sizeof name, "%04d.eml", n);
  return read_file(maildir() / name);
}

nlohmann::json TestServer::envelope(int n) const {
  char name[16];
  std::snprintf(name, sizeof name, "%04d.json", n);
  return nlohmann::json::parse(read_file(maildir() / name));
}

}  // namespace orvex::testing
