#pragma once
// The service's journal on standard output: one line each, beginning with a level word that
// `journalctl -p` can filter; under systemd (JOURNAL_STREAM set) also with its "<N>" prefix.
#include <string>
#include <string_view>

#include "dispatch/round_outcome.h"

namespace orvex {

enum class Level { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// "FEHLER", "WARNUNG", "HINWEIS", "INFO".
std::string_view level_word(Level level);
std::string journal_line(Level level, std::string_view text, bool under_systemd);
// Whether standard output goes to the journal (systemd sets JOURNAL_STREAM for it).
bool under_systemd();
// Writes one line to standard output and flushes it.
void journal(Level level, std::string_view text);

// The level of a line of the dispatch's journal, from the severity the round decided.
Level level_of(dispatch::Severity severity);

// The start line: version, data root, interval and pace; and the stop line: reason and code.
std::string start_text(std::string_view data_root, std::string_view interval, double pace);
std::string stop_text(std::string_view reason, int exit_code);

}  // namespace orvex
