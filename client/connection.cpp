/*
 * Wraps one TCP connection to an SMTP server that OpenSSL can turn into TLS. connect opens a
 * non-blocking socket, and start_tls builds the context and runs the handshake on that socket.
 * After that, receive, read_line and write go through ssl_ when it is set and through the plain
 * socket otherwise. Every wait is a poll in wait_for, bounded both by the step's own deadline and
 * by run_deadline_, and a timeout says which one ran out. close frees ssl_, ctx_ and the socket
 * and empties both buffers; the destructor calls it. Trust comes from the system CAs, preferably
 * the hashed folder, plus an optional cafile, unless insecure is set.
 */
#include "client/connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cmail {

using Clock = Connection::Clock;

namespace {

// Whether the folder holds certificates under their subject hash ("9d6523ce.0"), as
// update-ca-certificates keeps them: only then can a CA be found there on demand.
bool has_hash_links(const std::string& dir) {
  // A folder that cannot be opened counts as having no links.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // Eight hex digits followed by ".0", for example "9d6523ce.0". The scan stops at the first
    // match, and only the ".0" suffix is checked.
    if (name.size() == 10 && name.substr(8) == ".0" &&
        std::all_of(name.begin(), name.begin() + 8, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Compares file identity, so a symlink and its target, or two spellings of one path, match. Any
// error gives false.
bool same_file(const std::string& a, const char* b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Whether the folder alone holds every CA the default paths would trust: no SSL_CERT_FILE, or
// the system's own bundle there (many environments set it so) beside the system's own folder,
// which update-ca-certificates fills with the same CAs.
bool folder_suffices(const std::string& dir) {
  // Reads the variable OpenSSL consults for its own bundle file. When it is unset or empty, the
  // folder alone is enough.
  const char* file = std::getenv(X509_get_default_cert_file_env());
  if (file == nullptr || *file == '\0') return true;
  return same_file(file, X509_get_default_cert_file()) && same_file(dir, X509_get_default_cert_dir());
}

// The system's CAs. Parsing the whole bundle file costs more than all the rest of a start, so
// the hashed folder is used, where the one CA a server needs is read when it is asked for.
// Otherwise (a bundle of one's own, a list of folders, a folder without hash links) the default
// paths as they are.
void trust_system_cas(SSL_CTX* ctx) {
  const char* dir_env = std::getenv(X509_get_default_cert_dir_env());
  // A set, non-empty folder variable takes precedence over OpenSSL's built-in folder.
  const std::string dir = dir_env != nullptr && *dir_env != '\0' ? dir_env : X509_get_default_cert_dir();
  if (folder_suffices(dir) && dir.find(':') == std::string::npos && has_hash_links(dir) &&
      SSL_CTX_load_verify_dir(ctx, dir.c_str()) == 1)
    return;
  // Reached when any check fails or loading the folder fails: the default paths, including the
  // bundle file.
  SSL_CTX_set_default_verify_paths(ctx);
}

bool is_ip_literal(const std::string& host) {
  // The buffer is sized for IPv6, which also holds IPv4. Host names give false.
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string openssl_errors() {
  std::string all;
  // Drains the whole error queue, joining the entries with "; ". Emptying it also keeps stale
  // errors out of the next message.
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!all.empty()) all += "; ";
    all += buf;
  }
  return all.empty() ? "unknown TLS error" : all;
}

// Keeps the first bytes the handshake reads: on a port of implicit TLS a plain "220 ..." shows
// that the server expects no TLS there.
long keep_first_bytes(BIO* bio, int oper, const char* data, size_t, int, long, int ret, size_t* processed) {
  // Runs after each successful read on the raw socket BIO and keeps at most 8 bytes in total, so a
  // first read of "220 mail.example ready" stores "220 mail". Returning ret unchanged leaves the
  // read itself untouched.
  if (oper == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0 && processed != nullptr) {
    auto* seen = reinterpret_cast<std::string*>(BIO_get_callback_arg(bio));
    if (seen->size() < 8) seen->append(data, std::min<size_t>(*processed, 8 - seen->size()));
  }
  return ret;
}

bool smtp_reply_start(const std::string& bytes) {
  // Three leading digits, as in "220", mark an SMTP reply.
  return bytes.size() >= 3 && std::all_of(bytes.begin(), bytes.begin() + 3, [](char c) {
           return std::isdigit(static_cast<unsigned char>(c));
         });
}

// Rounded up, so that a wait that times out has reached its deadline.
int remaining_ms(Clock::time_point deadline) {
  // 0.3 ms left becomes 1 ms instead of 0. A passed deadline gives 0, so poll returns at once. The
  // cap of one day keeps the value inside an int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
}

}  // namespace

Connection::Connection(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::string Connection::local_address_literal() const {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  char text[INET6_ADDRSTRLEN] = {};
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return "[127.0.0.1]";
  if (local.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&local);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text);
      return "[" + std::string(text) + "]";
    }
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return "[IPv6:" + std::string(text) + "]";
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text);
  return "[" + std::string(text) + "]";
}

Connection::~Connection() { close(); }

void Connection::close() {
  // The SSL object is freed before its context. Resetting every member afterwards makes a second
  // close, such as the destructor's after an explicit one, do nothing.
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  fd_ = -1;
  buffer_.clear();
  first_bytes_.clear();
}

void Connection::wait_for(Wait what, Clock::time_point deadline) {
  // Clamping here bounds every caller's wait by the whole run.
  deadline = std::min(deadline, run_deadline_);
  for (;;) {
    pollfd p{fd_, static_cast<short>(what == Wait::read ? POLLIN : POLLOUT), 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    // A positive count also covers error or hang-up events, which the following read or write then
    // reports.
    if (n > 0) return;
    if (n == 0) {
      // When clamping chose the run deadline, the whole-run message is given. Otherwise the step
      // timeout is shown in seconds, for example 60000 ms as "60".
      if (deadline == run_deadline_)
        throw ConnectionError("Zeitlimit für den ganzen Versand erreicht");
      char secs[32];
      std::snprintf(secs, sizeof secs, "%g", static_cast<double>(timeout_.count()) / 1000.0);
      throw ConnectionError(std::string("Zeitüberschreitung: keine Antwort des Servers innerhalb von ") + secs +
                            " s");
    }
    // A signal retries the poll with the time recomputed from the deadline.
    if (errno != EINTR) throw ConnectionError(std::string("Warten auf den Server fehlgeschlagen: ") + std::strerror(errno));
  }
}

void Connection::connect(const std::string& host, std::uint16_t port) {
  // One deadline covers all addresses together, not each one.
  const auto deadline = std::min(Clock::now() + timeout_, run_deadline_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0)
    throw ConnectionError("Servername " + host + " nicht auflösbar: " + gai_strerror(rc));
  std::string last_error = "keine Adresse";
  // Tries each resolved address in order; the first that connects wins. The text of the last
  // failure is kept for the message.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ai->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect usually reports EINPROGRESS. Writability then means it finished, and
    // SO_ERROR tells whether it succeeded.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      while ((n = ::poll(&p, 1, remaining_ms(deadline))) < 0 && errno == EINTR) {
      }
      if (n == 0) {
        // A timed-out address still falls through to the next one, which then has no waiting time
        // left.
        errno = ETIMEDOUT;
      } else {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err;
        rc = err == 0 ? 0 : -1;
      }
    }
    if (rc == 0) {
      // Each write is a whole command or group of them: waiting for the server's ACK of the
      // message before sending its final "." (Nagle) would cost a delayed ACK per mail.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The socket stays non-blocking. All later I/O relies on that and on wait_for.
      fd_ = fd;
      ::freeaddrinfo(list);
      return;
    }
    last_error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(list);
  // A passed run deadline is reported instead of the last socket error.
  if (Clock::now() >= run_deadline_)
    throw ConnectionError("Zeitlimit für den ganzen Versand erreicht");
  throw ConnectionError("Keine Verbindung zu " + host + ":" + service + ": " + last_error);
}

std::string Connection::plain_text_seen() {
  // first_bytes_ holds at most 8 bytes, and anything the server already sent is added without
  // waiting. The result is cut at the first line end, and any byte outside printable ASCII becomes
  // '?', so no control characters reach the error message.
  std::string seen = first_bytes_;
  // The rest of the line, as far as it is there already: no waiting for a server that said enough.
  char buf[200];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) seen.append(buf, static_cast<size_t>(n));
  seen = seen.substr(0, seen.find_first_of("\r\n"));
  for (char& c : seen)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return seen;
}

void Connection::start_tls(const std::string& host, const TlsOptions& options, Handshake when) {
  // The handshake gets its own step deadline, and wait_for also clamps it to the run deadline.
  const auto deadline = Clock::now() + timeout_;
  // Cleared so that openssl_errors reports only errors from this handshake.
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) throw PermanentConnectionError("TLS ließ sich nicht einrichten: " + openssl_errors());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // With insecure set, no CAs are loaded and verification is off. Otherwise the system CAs come
  // first and cafile is added on top.
  if (!options.insecure) {
    trust_system_cas(ctx_);
    if (!options.cafile.empty() &&
        SSL_CTX_load_verify_locations(ctx_, options.cafile.c_str(), nullptr) != 1)
      throw PermanentConnectionError("CA-Datei " + options.cafile + " nicht ladbar: " + openssl_errors());
  }
  SSL_CTX_set_verify(ctx_, options.insecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);

  // ctx_ and ssl_ are stored before any later throw, so close still frees them.
  ssl_ = SSL_new(ctx_);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) throw PermanentConnectionError("TLS ließ sich nicht einrichten: " + openssl_errors());
  first_bytes_.clear();
  BIO* const raw = SSL_get_rbio(ssl_);
  if (when == Handshake::FirstBytes) {
    // The callback's argument points at the member first_bytes_. On success it is removed once the
    // handshake finishes, so later reads are not recorded.
    BIO_set_callback_arg(raw, reinterpret_cast<char*>(&first_bytes_));
    BIO_set_callback_ex(raw, keep_first_bytes);
  }
  // An IP address is sent without SNI, which may not carry one, and the certificate is checked
  // against that IP. A host name is sent as SNI and checked as a name.
  if (is_ip_literal(host)) {
    if (!options.insecure && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) != 1)
      throw PermanentConnectionError("TLS ließ sich für die Adresse " + host + " nicht einrichten");
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    if (!options.insecure && SSL_set1_host(ssl_, host.c_str()) != 1)
      throw PermanentConnectionError("TLS ließ sich für den Server " + host + " nicht einrichten");
  }

  // Non-blocking handshake: each WANT_READ or WANT_WRITE waits for the socket, then SSL_connect is
  // called again.
  for (;;) {
    const int rc = SSL_connect(ssl_);
    if (rc == 1) {
      BIO_set_callback_ex(raw, nullptr);
      return;
    }
    const int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ) {
      wait_for(Wait::read, deadline);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      wait_for(Wait::write, deadline);
    } else {
      // Bytes that start like an SMTP reply mean the server spoke plain text on a port where TLS
      // was expected from the first byte.
      if (when == Handshake::FirstBytes && smtp_reply_start(first_bytes_))
        throw PlainTextReply("Der Server " + host + " antwortet unverschlüsselt (\"" + plain_text_seen() +
                             "\"), TLS ab dem ersten Byte (implizites TLS) ist dort nicht eingerichtet; "
                             "in cmail.conf tls = starttls setzen oder den Port für TLS nehmen (465)");
      // A failed certificate check is a permanent error. Any other handshake failure stays a
      // ConnectionError.
      const long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK)
        throw PermanentConnectionError(std::string("TLS-Zertifikat von ") + host + " nicht vertrauenswürdig: " +
                                       X509_verify_cert_error_string(verify));
      throw ConnectionError("TLS-Aushandlung mit " + host + " fehlgeschlagen: " + openssl_errors());
    }
  }
}

// Returns at least one byte or throws. Both a TLS close and a plain end of stream count as the
// server closing the connection.
size_t Connection::receive(char* buf, size_t size, Clock::time_point deadline) {
  for (;;) {
    if (ssl_) {
      size_t got = 0;
      ERR_clear_error();
      if (SSL_read_ex(ssl_, buf, size, &got) == 1) return got;
      const int err = SSL_get_error(ssl_, 0);
      if (err == SSL_ERROR_WANT_READ) {
        wait_for(Wait::read, deadline);
      } else if (err == SSL_ERROR_WANT_WRITE) {
        wait_for(Wait::write, deadline);
      } else if (err == SSL_ERROR_ZERO_RETURN) {
        throw ConnectionError("Der Server hat die Verbindung geschlossen");
      } else {
        throw ConnectionError("TLS-Lesen fehlgeschlagen: " + openssl_errors());
      }
    } else {
      const ssize_t n = ::recv(fd_, buf, size, 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) throw ConnectionError("Der Server hat die Verbindung geschlossen");
      // No data yet on the non-blocking socket, so it waits for readability. An interrupted recv
      // simply loops.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_for(Wait::read, deadline);
      } else if (errno != EINTR) {
        throw ConnectionError(std::string("Empfang fehlgeschlagen: ") + std::strerror(errno));
      }
    }
  }
}

std::string Connection::read_line(Clock::time_point deadline) {
  for (;;) {
    // Lines end at LF, and one trailing CR is dropped, so both CRLF and bare LF work. Bytes after
    // the line stay in buffer_ for the next call.
    const auto lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Checked before reading more, so a line without end never grows the buffer past this.
    if (buffer_.size() > kMaxLine)
      throw PermanentConnectionError("Der Server sendet eine Zeile von mehr als " + std::to_string(kMaxLine) +
                            " Bytes; Versand abgebrochen");
    char buf[4096];
    // receive returns only the count it filled, so exactly those bytes are appended.
    buffer_.append(buf, receive(buf, sizeof buf, deadline));
  }
}

void Connection::write(std::string_view data) {
  // One deadline covers the whole call, however many partial writes it needs.
  const auto deadline = Clock::now() + timeout_;
  while (!data.empty()) {
    if (ssl_) {
      size_t written = 0;
      ERR_clear_error();
      if (SSL_write_ex(ssl_, data.data(), data.size(), &written) == 1) {
        data.remove_prefix(written);
        continue;
      }
      const int err = SSL_get_error(ssl_, 0);
      // TLS may need to read while writing, so a write can wait for readability too.
      if (err == SSL_ERROR_WANT_WRITE)
        wait_for(Wait::write, deadline);
      else if (err == SSL_ERROR_WANT_READ)
        wait_for(Wait::read, deadline);
      else
        throw ConnectionError("TLS-Schreiben fehlgeschlagen: " + openssl_errors());
    } else {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
      // the process.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_for(Wait::write, deadline);
      } else if (errno != EINTR) {
        throw ConnectionError(std::string("Senden fehlgeschlagen: ") + std::strerror(errno));
      }
    }
  }
}

}  // namespace cmail
