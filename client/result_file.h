#pragma once
// The result file the dispatcher waits for. It only looks for the exact substrings
// "status": "accepted" and "status": "failure", so their spacing is part of the format.
#include <string>
#include <string_view>

#include "mail_result.h"
#include "platform/files/files.h"

namespace cmail {

std::string result_json(const MailResult& result);

// Through the program's atomic write (temporary name, fsync, rename), so the dispatcher never
// reads half a file. The path is used as the very bytes given (Windows form allowed).
orvex::files::Status write_result_file(std::string_view path, const MailResult& result);

}  // namespace cmail
