#pragma once
// What a client and the session keeper say to each other over their private socket: frames of
// a type letter and byte strings, each frame read and written within a deadline.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "client/arguments.h"
#include "client/contract.h"
#include "platform/result/result.h"

namespace cmail::wire {

using Clock = std::chrono::steady_clock;

// Client to keeper: the keeper's settings once (Config), then per connection one Job and the
// answer to the keeper's question before the final "." (Commit: "Y" or "N").
// Keeper to client: Taken, then any Stage and Log lines, Ask, and last the Result.
enum class Type : char {
  Config = 'K',
  Job = 'J',
  Taken = 'T',
  Stage = 'S',
  Log = 'L',
  Ask = 'C',
  Commit = 'Y',
  Result = 'R',
};

struct Frame {
  Type type = Type::Job;
  std::vector<std::string> fields;
};

// A mail may be large (the attachment limit is settable); past this the client sends on its own.
inline constexpr std::size_t kMaxFrame = 1024u * 1024 * 1024;

std::string encode(const Frame& frame);
// The frame of exactly these bytes; a reason when they are not one.
orvex::Result<Frame> decode(std::string_view bytes);

// Whole frames on a stream socket or pipe; every wait ends at `by`. A closed peer, a timeout or
// a malformed frame gives a German reason.
orvex::Result<> send(int fd, const Frame& frame, Clock::time_point by);
orvex::Result<Frame> receive(int fd, Clock::time_point by);

// The process at the other end of a local socket runs as our user.
bool peer_is_us(int fd);

// "1" / "0" for a flag field.
inline std::string flag(bool b) { return b ? "1" : "0"; }

std::vector<std::string> result_fields(const MailResult& result);
orvex::Result<MailResult> result_from(const std::vector<std::string>& fields);

}  // namespace cmail::wire
