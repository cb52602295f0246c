#pragma once
// The result file the dispatcher waits for. It only looks for the exact substrings
// "status": "accepted" and "status": "failure", so their spacing is part of the format.
#include <cstddef>
#include <string>
#include <string_view>

#include "client/mail_result.h"
#include "platform/files/files.h"

namespace cmail {

std::string result_json(const MailResult& result);

// Through the program's atomic write (temporary name, fsync, rename), so the dispatcher never
// reads half a file. The path is used as the very bytes given (Windows form allowed).
orvex::files::Status write_result_file(std::string_view path, const MailResult& result);

// A full disk must not keep the outcome of a delivered mail from being recorded. Before the
// mail goes out, the result file is written as "sending" (neither accepted nor failure) and
// padded to the room the final result may take; the final result is then written into those
// blocks in place, which needs no new space. Until then the dispatcher waits on.
std::size_t result_room(const MailResult& base);
std::string sending_json(std::size_t room);
// Writes result into the prepared file, cut to room if its server texts are that long.
orvex::files::Status write_prepared_result(std::string_view path, const MailResult& result, std::size_t room);

}  // namespace cmail
