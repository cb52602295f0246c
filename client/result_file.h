#pragma once
// Writing the result file the dispatcher waits for (its text: contract.h).
#include <cstddef>
#include <string_view>

#include "client/contract.h"
#include "platform/files/files.h"

namespace cmail {

// Through the program's atomic write (temporary name, fsync, rename), so the dispatcher never
// reads half a file. The path is used as the very bytes given (Windows form allowed).
orvex::files::Status write_result_file(std::string_view path, const MailResult& result);

// Writes result into the file prepared with sending_json(room) in place, cut to room if its
// server texts are that long: no new space is needed, so a full disk cannot lose it.
orvex::files::Status write_prepared_result(std::string_view path, const MailResult& result, std::size_t room);

}  // namespace cmail
