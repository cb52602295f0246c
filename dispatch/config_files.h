#pragma once
// The connection data file and the whitelist.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.h"

namespace orvex::dispatch {

// Only regular files this size or smaller are read (a link to a device would never end).
constexpr std::uintmax_t kConnectionFileLimit = 64 * 1024;
constexpr std::uintmax_t kWhitelistFileLimit = 16 * 1024 * 1024;
constexpr std::uintmax_t kRetryFileLimit = 64 * 1024;

// The six values of the connection data file, by name from the reading to the client's arguments.
struct Connection {
  std::string cSend_Host, cSend_User, cSend_PW, cSend_Port, cSend_From, cSend_Back;
};

// Reads data root + "CMail\Verbindung.dat" (LF completed to CR LF, memo lines of width 80,
// trailing blanks removed). A missing file, one that is not regular or too big, a value line
// longer than a memo line (it would wrap and shift the values; the message names only its
// number), fewer than six lines or a non-numeric port give a
// German message naming the file and the problem. The values are UTF-8 (decoded from
// Windows-1252); lines after the sixth are ignored; the port must be 1..65535.
Result<Connection> read_connection(const std::string& cDatver);

// The whitelist's text (Windows-1252), read once for a round: a missing file is an empty list;
// one that cannot be read (a pipe, too big, no permission) gives the German reason, since
// without it every job would go to quarantine.
Result<std::string> read_whitelist(const std::string& cDatver);

// True only when the recipient equals one whole entry of the whitelist (entries separated by
// line breaks, blanks, "," or ";"), without regard to case. A domain in umlauts and its A-labels
// ("bäckerei.de", "xn--bckerei-5wa.de") are the same domain. An empty recipient never passes.
bool whitelisted(std::string_view whitelist_text, std::string_view recipient);

// A German line for each entry whose domain is no valid internationalised name: a job to it
// would pass the list and fail at the client. Each such entry once.
std::vector<std::string> whitelist_problems(std::string_view whitelist_text);

// When a job the server turned away for now is tried again, and when it is given up; and how
// long a job file must have been left alone before it is taken.
struct RetrySettings {
  std::chrono::seconds first{5 * 60};         // wait after the first temporary refusal
  std::chrono::seconds longest{60 * 60};      // the wait doubles up to this
  std::chrono::seconds give_up{3 * 24 * 3600};  // age after which a job goes to the failure folder
  std::chrono::milliseconds settle{2000};     // size and time unchanged this long: the job is complete
};

// Reads data root + "CMail\Wiederholung.dat" as the program's own settings are read (a regular
// file, never through a link, at most kRetryFileLimit): lines "key = minutes" with the keys
// erste_wartezeit, laengste_wartezeit, hoechstalter, and "schreibruhe_sekunden = seconds" (0 to
// 3600; '#' starts a comment). A missing file gives the defaults; an unknown key or a value out
// of range keeps the default and adds a German line to problems naming the line by its number
// (never its text: the file may be anything); so does a file that cannot be read (all defaults).
struct RetryRead {
  RetrySettings settings;
  std::vector<std::string> problems;
};
RetryRead read_retry_settings(const std::string& cDatver);

}  // namespace orvex::dispatch
