/*
 * Turns frames into a length-prefixed byte stream and back, and moves them over a descriptor
 * within a deadline. A frame starts with a four-byte big-endian length that covers the type byte
 * and all fields. Then comes the type byte, then each field as its own four-byte length followed
 * by its bytes. send and receive wrap encode and decode with poll waits that stop once the
 * deadline passes. result_fields and result_from turn a mail result into such fields and back in
 * one fixed order.
 */
#include "client/session_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cmail::wire {

namespace {

// Most significant byte first, and bits above the low 32 are dropped; for example 300 becomes 00
// 00 01 2C.
void put_u32(std::string& out, std::size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
}

// Reads only the first four bytes; the caller makes sure at least four are present.
std::size_t get_u32(std::string_view in) {
  std::size_t n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  return n;
}

int remaining_ms(Clock::time_point by) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()).count();
  // Clamped to 0..1000000 ms so it fits poll's int timeout; a longer wait is covered by several
  // polls in wait_for's loop.
  return left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left);
}

orvex::Result<> wait_for(int fd, short what, Clock::time_point by) {
  for (;;) {
    pollfd p{fd, what, 0};
    const int n = ::poll(&p, 1, remaining_ms(by));
    if (n > 0) return {};
    // poll can return 0 before the deadline when the clamp cut the wait short; that case polls
    // again, and only a return at or past `by` fails.
    if (n == 0) {
      if (Clock::now() >= by) return orvex::Failure{"keine Antwort in der Zeit"};
      continue;
    }
    if (errno != EINTR) return orvex::Failure{std::strerror(errno)};
  }
}

orvex::Result<> read_exactly(int fd, char* into, std::size_t size, Clock::time_point by) {
  std::size_t got = 0;
  while (got < size) {
    if (auto ready = wait_for(fd, POLLIN, by); !ready) return ready;
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n == 0) return orvex::Failure{"Verbindung beendet"};
    if (n < 0) {
      // continue goes back through wait_for, so an EAGAIN after a spurious wakeup waits again
      // instead of spinning.
      if (errno == EINTR || errno == EAGAIN) continue;
      return orvex::Failure{std::strerror(errno)};
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string encode(const Frame& frame) {
  // size counts the type byte and each field's prefix and bytes, but not the outer prefix; fields
  // "ab" and "c" give 1 + 6 + 5 = 12.
  std::size_t size = 1;
  for (const auto& field : frame.fields) size += 4 + field.size();
  std::string out;
  out.reserve(4 + size);
  put_u32(out, size);
  out += static_cast<char>(frame.type);
  for (const auto& field : frame.fields) {
    put_u32(out, field.size());
    out += field;
  }
  return out;
}

orvex::Result<Frame> decode(std::string_view bytes) {
  // The prefix must equal exactly the bytes after it, so both extra and missing bytes fail.
  if (bytes.size() < 5 || get_u32(bytes) != bytes.size() - 4) return orvex::Failure{"Rahmen unvollständig"};
  Frame frame;
  frame.type = static_cast<Type>(bytes[4]);
  for (std::size_t at = 5; at < bytes.size();) {
    if (bytes.size() - at < 4) return orvex::Failure{"Feldlänge abgeschnitten"};
    const std::size_t size = get_u32(bytes.substr(at));
    at += 4;
    // Compared against what is left rather than at + size, so a huge declared size cannot wrap
    // around.
    if (size > bytes.size() - at) return orvex::Failure{"Feld länger als der Rahmen"};
    frame.fields.emplace_back(bytes.substr(at, size));
    at += size;
  }
  return frame;
}

orvex::Result<> send(int fd, const Frame& frame, Clock::time_point by) {
  const std::string bytes = encode(frame);
  // Uses the same limit that receive enforces, so the peer never gets a frame it would refuse.
  if (bytes.size() - 4 > kMaxFrame) return orvex::Failure{"Nachricht zu groß für die gemeinsame Sitzung"};
  for (std::size_t sent = 0; sent < bytes.size();) {
    if (auto ready = wait_for(fd, POLLOUT, by); !ready) return ready;
    // MSG_NOSIGNAL: a peer that went away is a failure here, not SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return orvex::Failure{std::strerror(errno)};
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

orvex::Result<Frame> receive(int fd, Clock::time_point by) {
  std::string bytes(4, '\0');
  if (auto got = read_exactly(fd, bytes.data(), 4, by); !got) return orvex::Failure{got.reason()};
  const std::size_t size = get_u32(bytes);
  // Checked before the resize, so a bogus prefix never allocates past kMaxFrame; zero is refused
  // because every frame holds at least the type byte.
  if (size == 0 || size > kMaxFrame) return orvex::Failure{"Rahmen mit unzulässiger Länge " + std::to_string(size)};
  bytes.resize(4 + size);
  if (auto got = read_exactly(fd, bytes.data() + 4, size, by); !got) return orvex::Failure{got.reason()};
  return decode(bytes);
}

bool peer_is_us(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // Also false when the peer's credentials cannot be read.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

namespace {

constexpr std::size_t kResultHead = 13;  // fields before the recipients, four per recipient

}  // namespace

// The order must match result_from's indices: 13 head fields, then address, flag, code and text
// for each recipient.
std::vector<std::string> result_fields(const MailResult& r) {
  std::vector<std::string> f = {flag(r.accepted()), flag(r.temporary()), r.stage, r.reason, r.server, r.greeting,
                                std::to_string(r.code), r.text, r.message_id, flag(r.tls), flag(r.authenticated),
                                flag(r.dsn_requested), std::string(refusal_word(r.refusal))};
  for (const auto& rcpt : r.recipients) {
    f.push_back(rcpt.address);
    f.push_back(flag(rcpt.accepted));
    f.push_back(std::to_string(rcpt.code));
    f.push_back(rcpt.text);
  }
  return f;
}

orvex::Result<MailResult> result_from(const std::vector<std::string>& f) {
  if (f.size() < kResultHead || (f.size() - kResultHead) % 4 != 0) return orvex::Failure{"Ergebnis unvollständig"};
  auto number = [](const std::string& s) -> int {
    int n = 0;
    for (char c : s) {
      // A non-digit, or a value growing past six digits, gives 0 rather than a failure, so a
      // garbled code cannot overflow int.
      if (c < '0' || c > '9' || n > 99999) return 0;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  MailResult r;
  // Only the first two flags carry the verdict: accepted wins, otherwise temporary, otherwise
  // failure.
  r.verdict = f[0] == "1" ? Verdict::Accepted : f[1] == "1" ? Verdict::Temporary : Verdict::Failure;
  r.stage = f[2];
  r.reason = f[3];
  r.server = f[4];
  r.greeting = f[5];
  r.code = number(f[6]);
  r.text = f[7];
  r.message_id = f[8];
  r.tls = f[9] == "1";
  r.authenticated = f[10] == "1";
  r.dsn_requested = f[11] == "1";
  r.refusal = refusal_named(f[12]);
  for (std::size_t i = kResultHead; i < f.size(); i += 4)
    r.recipients.push_back({f[i], f[i + 1] == "1", number(f[i + 2]), f[i + 3]});
  return r;
}

}  // namespace cmail::wire
