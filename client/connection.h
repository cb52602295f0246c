#pragma once
// A TCP connection to the SMTP server that can be upgraded to TLS. Every wait is bounded.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace cmail {

class ConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Trying again later would meet the same refusal: a certificate not trusted, a CA file or TLS
// setup that fails here, a server that breaks the protocol's limits.
class PermanentConnectionError : public ConnectionError {
 public:
  using ConnectionError::ConnectionError;
};

// TLS from the first byte was asked for, and the server answered in plain text: it expects no
// TLS on that port.
class PlainTextReply : public PermanentConnectionError {
 public:
  using PermanentConnectionError::PermanentConnectionError;
};

struct TlsOptions {
  std::string cafile;     // trusted in addition to the system's CAs
  bool insecure = false;  // skip certificate and name checks
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  // Longest line accepted from the server (RFC 5321 allows 512 bytes for a reply line).
  static constexpr size_t kMaxLine = 4096;

  explicit Connection(std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The end of the whole run: no wait goes past it, whatever the timeout.
  void set_deadline(Clock::time_point deadline) { run_deadline_ = deadline; }

  // Tries every address of host in turn within one timeout. Throws ConnectionError.
  void connect(const std::string& host, std::uint16_t port);
  enum class Handshake {
    FirstBytes,     // implicit TLS: nothing was said before; a plain-text answer is PlainTextReply
    AfterStartTls,  // the server agreed to STARTTLS
  };
  // Handshake with verification of the certificate for host (a name or an IP address).
  void start_tls(const std::string& host, const TlsOptions& options, Handshake when);
  bool tls() const { return ssl_ != nullptr; }
  // Without a goodbye; connect() may follow.
  void close();
  // The local end of the connection as an address literal ("[192.0.2.1]", "[IPv6:::1]").
  std::string local_address_literal() const;
  // True when the server sent bytes we have not read (must not happen before STARTTLS).
  bool has_buffered_input() const { return !buffer_.empty(); }

  // One line without its CR LF, at the latest by `by` (a reply's own deadline). Throws
  // ConnectionError on timeout, a closed connection or a line past kMaxLine.
  std::string read_line(Clock::time_point by);
  Clock::time_point reply_deadline() const { return Clock::now() + timeout_; }
  void write(std::string_view data);

 private:
  enum class Wait { read, write };
  void wait_for(Wait what, Clock::time_point deadline);
  size_t receive(char* buf, size_t size, Clock::time_point deadline);
  // What the server sent in plain text where a handshake was due, as far as it arrived.
  std::string plain_text_seen();

  std::chrono::milliseconds timeout_;
  Clock::time_point run_deadline_ = Clock::time_point::max();
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  std::string first_bytes_;  // the first bytes a handshake read
};

}  // namespace cmail
