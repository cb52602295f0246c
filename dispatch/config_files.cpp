/*
 * Reads the connection data, the whitelist and the retry settings from files under the data root,
 * and matches recipients against the whitelist. read_connection converts the file from
 * Windows-1252 to UTF-8 and completes its line ends. It then checks each of the first six raw
 * lines against the 80-character memo width before splitting the text into memo lines, so a
 * wrapping value is refused before it can shift later values. whitelisted and whitelist_problems
 * both walk the whitelist text with each_entry. read_retry_settings fills RetrySettings from "key
 * = value" lines, keeping the default for any bad line and collecting German problem lines.
 */
#include "dispatch/config_files.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include "client/address.h"

#include "dispatch/folders.h"
#include "platform/files/files.h"
#include "platform/text/codepage.h"
#include "platform/text/lines.h"

namespace orvex::dispatch {

Result<Connection> read_connection(const std::string& cDatver) {
  // cDatver and kConnectionFile are joined as they stand; the tests pass a root ending in a
  // backslash.
  const std::string file = cDatver + kConnectionFile;
  const std::string named = "Verbindungsdatei \"" + file + "\"";
  const Result<std::string> bytes = files::read_file(file, kConnectionFileLimit);
  if (!bytes) return Failure{named + " fehlt oder ist nicht lesbar (" + bytes.reason() + ")."};

  const std::string text = text::complete_line_ends(text::cp1252_to_utf8(*bytes));
  // A value that wraps shifts every later one onto the wrong line (the password onto the
  // port's, which a message would quote): refused, naming only the line's number.
  std::size_t from = 0;
  // Only the first six raw lines are checked, so an overlong seventh line is ignored like any
  // later one; the loop also stops once from has passed the end of the text.
  for (int number = 1; number <= 6 && from <= text.size(); ++number) {
    // find gives npos after the last CR LF; min clamps it to the text's end, so a last line
    // without a break is still checked.
    const std::size_t end = std::min(text.find("\r\n", from), text.size());
    // More than one memo line means the raw line would wrap; exactly 80 characters stays one line.
    if (text::memo_lines(text.substr(from, end - from), 80).size() > 1)
      return Failure{named + ": Zeile " + std::to_string(number) +
                     " ist länger als 80 Zeichen und wird nicht benutzt; bitte die Verbindungsdaten neu eingeben."};
    // Steps past the CR LF; after the last line from exceeds the size and the loop ends.
    from = end + 2;
  }
  // No line among the first six wraps, so lines[i] is raw line i+1 here.
  const std::vector<std::string> lines = text::memo_lines(text, 80);
  if (lines.size() < 6)
    return Failure{named + " hat " + std::to_string(lines.size()) +
                   " Zeilen; nötig sind 6 (Server, Benutzer, Passwort, Port, Absender, "
                   "Antwortadresse)."};

  Connection c{lines[0], lines[1], lines[2], lines[3], lines[4], lines[5]};
  const std::string& port = c.cSend_Port;
  // Only digits, at most five, so stoi below neither throws nor leaves int; "" and "-25" fail
  // here, while "70000" passes and fails the range test.
  bool digits = !port.empty() && port.size() <= 5;
  for (char ch : port) digits = digits && ch >= '0' && ch <= '9';
  if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
    return Failure{named + ": der Port in Zeile 4 (\"" + port + "\") ist keine Zahl von 1 bis 65535."};
  return c;
}

Result<std::string> read_whitelist(const std::string& cDatver) {
  const std::string file = cDatver + kWhitelistFile;
  // An empty text makes whitelisted false for every recipient.
  if (!files::file_exists(file)) return std::string();  // an empty list: nobody passes
  const Result<std::string> text = files::read_file(file, kWhitelistFileLimit);
  if (!text) return Failure{"WhiteList \"" + file + "\" wird nicht gelesen: " + text.reason() + "."};
  return text;
}

namespace {

// Each entry of the list in turn, until `stop` says so.
template <class Stop>
void each_entry(std::string_view whitelist_text, Stop stop) {
  const std::string_view seps = "\r\n \t,;";
  std::size_t pos = 0;
  while (pos < whitelist_text.size()) {
    // Skips any run of separators, so ",\r\n," yields no empty entry.
    const std::size_t start = whitelist_text.find_first_not_of(seps, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = whitelist_text.find_first_of(seps, start);
    if (end == std::string_view::npos) end = whitelist_text.size();
    // A true result from stop ends the walk at this entry.
    if (stop(whitelist_text.substr(start, end - start))) return;
    pos = end;
  }
}

}  // namespace

bool whitelisted(std::string_view whitelist_text, std::string_view recipient) {
  // Refused before the walk, whatever the list holds.
  if (recipient.empty()) return false;
  const std::string wanted = text::to_lower_ascii(recipient);
  // The common case stays a comparison of text: the form for umlaut domains is worked out only
  // where the recipient or an entry has one.
  const bool wanted_international = cmail::international(recipient);
  // Worked out at most once, and only when an entry needs it.
  std::optional<std::string> wanted_form;
  bool found = false;
  each_entry(whitelist_text, [&](std::string_view entry) {
    // Assigning found doubles as the lambda's result, ending the walk on a match.
    if (text::to_lower_ascii(entry) == wanted) return found = true;
    // Both plain ASCII: the text comparison above was final for this entry.
    if (!wanted_international && !cmail::international(entry)) return false;
    if (!wanted_form) wanted_form = cmail::comparable_address(recipient);
    // Ends the walk only when the two cmail::comparable_address results agree.
    return found = cmail::comparable_address(entry) == *wanted_form;
  });
  return found;
}

std::vector<std::string> whitelist_problems(std::string_view whitelist_text) {
  std::vector<std::string> problems;
  std::set<std::string> seen;
  each_entry(whitelist_text, [&](std::string_view entry) {
    // Only entries cmail::international reports are checked. seen holds the lowercased text, so
    // the same entry in another case is named once. The lambda always returns false, so every
    // entry is visited.
    if (!cmail::international(entry) || !seen.insert(text::to_lower_ascii(entry)).second) return false;
    if (const Result<> valid = cmail::check_domain(entry); !valid) {
      // Shown in UTF-8 whether the entry arrived in UTF-8 or in Windows-1252.
      const std::string shown = text::looks_like_utf8(entry) ? std::string(entry) : text::cp1252_to_utf8(entry);
      problems.push_back("WhiteList: der Eintrag \"" + shown + "\" ist keine zustellbare Adresse (" + valid.reason() +
                         "); Aufträge an sie scheitern.");
    }
    return false;
  });
  return problems;
}

RetryRead read_retry_settings(const std::string& cDatver) {
  RetryRead read;
  RetrySettings& s = read.settings;
  const std::string file = cDatver + kRetryFile;
  // A missing file gives the defaults with no problem line.
  if (!files::file_exists(file)) return read;
  const Result<std::string> bytes = files::read_regular_file(file, kRetryFileLimit);
  if (!bytes) {
    read.problems.push_back(file + " wird nicht gelesen (" + bytes.reason() + "); es gelten die Voreinstellungen");
    return read;
  }
  // A file full of bad lines would flood the report: the first few, then their count.
  constexpr std::size_t kShown = 5;
  // bad counts every bad line; only the first kShown get a line of their own, and the rest are
  // summed up at the end.
  std::size_t bad = 0;
  auto problem = [&](std::size_t number, const std::string& why) {
    if (++bad <= kShown)
      read.problems.push_back(file + ": Zeile " + std::to_string(number) + " " + why + "; Voreinstellung bleibt");
  };
  // Also removes the CR that CR LF leaves, since lines are split at LF.
  auto trim = [](std::string t) {
    const auto a = t.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    return t.substr(a, t.find_last_not_of(" \t\r") - a + 1);
  };
  std::size_t from = 0;
  std::size_t number = 0;
  const std::string text = text::cp1252_to_utf8(*bytes);
  // The <= lets a last line without LF be parsed; after a final LF it reads one empty line, which
  // is skipped.
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string raw = text.substr(from, end - from);
    // A '#' anywhere ends the line's content, so no value can contain one.
    const std::string line = trim(raw.substr(0, raw.find('#')));
    from = end + 1;
    // Every physical line is counted, blank and comment lines too, so the numbers match an
    // editor's.
    ++number;
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      problem(number, "ist keine Zeile \"Schlüssel = Wert\"");
      continue;
    }
    // Keys are compared in lowercase: "Laengste_Wartezeit" is accepted.
    const std::string key = text::to_lower_ascii(trim(line.substr(0, eq)));
    const std::string value = trim(line.substr(eq + 1));
    char* stop = nullptr;
    const double number_given = std::strtod(value.c_str(), &stop);
    // The whole value must be consumed and not negative: "-1" and "5 min" fail, "0.5" passes.
    const bool is_number = !value.empty() && *stop == '\0' && number_given >= 0;
    // The settle time is in seconds and is checked before the minute rule below.
    if (key == "schreibruhe_sekunden") {
      if (!is_number || number_given > 3600) {
        problem(number, "nennt keine Sekundenzahl von 0 bis 3600");
        continue;
      }
      // 0.25 seconds gives llround(250.0) = 250 ms.
      s.settle = std::chrono::milliseconds(std::llround(number_given * 1000));
      continue;
    }
    // At most a year: more would overflow nothing, but is surely a typing error.
    if (!is_number || number_given > 366.0 * 24 * 60) {
      problem(number, "nennt keine Minutenzahl von 0 bis 527040");
      continue;
    }
    // Minutes to seconds: 0.5 gives llround(30.0) = 30 s.
    const std::chrono::seconds seconds(std::llround(number_given * 60));
    if (key == "erste_wartezeit") {
      s.first = seconds;
    } else if (key == "laengste_wartezeit") {
      s.longest = seconds;
    } else if (key == "hoechstalter") {
      s.give_up = seconds;
    } else {
      problem(number, "hat einen unbekannten Schlüssel");
    }
  }
  // For example, 1000 bad lines give five lines and then "995 weitere".
  if (bad > kShown)
    read.problems.push_back(file + ": " + std::to_string(bad - kShown) + " weitere Zeilen nicht verwendet");
  return read;
}

}  // namespace orvex::dispatch
