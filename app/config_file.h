#pragma once
// The machine's settings for orvex-mail, so that the service, --status and a window started by
// hand work on the same data: /etc/orvex-mail/orvex-mail.conf, or the file ORVEX_CONFIG names
// (set but empty: none). Lines "key = value"; '#' starts a comment. The command line and
// ORVEX_DRIVES win over the file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result/result.h"

namespace orvex::config {

inline constexpr const char* kDefaultFile = "/etc/orvex-mail/orvex-mail.conf";

struct Settings {
  std::filesystem::path file;           // the file they came from; empty: none was read
  std::optional<std::string> interval;  // INTERVAL when the command line gives none
  std::optional<std::string> alerts;    // "new" or "all", when --alerts is not given
  std::string drives;                   // "C=/a;T=/b", applied before ORVEX_DRIVES and --drive
  std::string workdir;                  // the working folder (order table); empty: where started
};

// The file to read: the value of ORVEX_CONFIG when it is set (nullptr: not set), else kDefaultFile.
// An empty value means no file.
std::filesystem::path file_to_read(const char* orvex_config);

// A file that does not exist gives no settings. Anything else wrong with it (not a regular file,
// unreadable, an unknown key, a value that would be refused on the command line) gives a German
// reason naming the file and the line: a service must not run on settings it half understood.
Result<Settings> read(const std::filesystem::path& file);
Result<Settings> parse(std::string_view text, const std::filesystem::path& file);

}  // namespace orvex::config
