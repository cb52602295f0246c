#pragma once
// The command line of orvex-mail.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.h"

namespace orvex {

struct Options {
  std::string cTimerMin = "2";      // INTERVAL as given: dispatch interval in minutes
  std::vector<std::string> drives;  // "L=DIR", applied after ORVEX_DRIVES so they win
  double pace = 1.0;  // 0 under --headless unless --pace is given
  bool headless = false;
  bool once = false;
  bool verbose = false;
  // --alerts: "all" mails error mail A after every round with problems; "new" only when
  // something changed since the last one, and once a day while problems remain.
  std::string alerts = "all";  // headless: echo every panel change, not only the journal lines
  // Maintenance modes without holding keys (at most one).
  bool edit_connection = false;
  bool edit_whitelist = false;
  bool import_addresses = false;
  std::string lpt1;  // text printer: a device or file, or a command (empty: lp)
  // Text printer ports by upper-case name ("LPT2"): a device or file, or a command (--lpt).
  std::map<std::string, std::string> lpt;
  std::string print_pdf;  // graphic printing into this PDF file instead of the default printer
  bool status = false;  // --status: show the queue and the last round, then end
  bool json = false;    // with --status: as JSON
  std::string help;     // --help, --version: this text for the terminal, then the end with code 0
};

// Options to run with, or the text for the terminal why the line is refused (a usage error:
// the run ends with kExitUsage). INTERVAL and --alerts not given keep their values in preset
// (the machine's settings file gives them).
Result<Options> parse_options(int argc, const char* const* argv, const Options& preset = {});

// The number at the start of the interval text (leading blanks skipped); 0 when there is none.
double leading_number(std::string_view text);

// The interval is the number at the start of the text, as the operator has always given it:
// 0 and a text without a number mean no timer (rounds only by SENDEN). Refused, with a German
// reason, is only what would do harm: a negative number, or more minutes than the timer holds.
Result<> check_interval(std::string_view text);

// Whether the command line asks for a run without a screen (also when it is otherwise refused).
bool asks_headless(int argc, const char* const* argv);

}  // namespace orvex
