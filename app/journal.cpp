/*
 * Formats and writes the service's journal lines. journal_line puts the level word before the
 * text, and adds the numeric "<N>" prefix only when under_systemd finds JOURNAL_STREAM set;
 * journal prints the result. level_of maps a dispatch severity onto a level, and start_text and
 * stop_text compose the start and stop messages.
 */
#include "app/journal.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>


namespace orvex {

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "FEHLER";
    case Level::Warning: return "WARNUNG";
    case Level::Notice: return "HINWEIS";
    case Level::Info: return "INFO";
  }
  // A value outside the four enumerators, such as one cast from an int, still gets a word.
  return "INFO";
}

std::string journal_line(Level level, std::string_view text, bool systemd) {
  std::string line;
  // The prefix is the enumerator's own number, so Warning gives "<4>".
  if (systemd) line += "<" + std::to_string(static_cast<int>(level)) + ">";
  line += level_word(level);
  line += ' ';
  line += text;
  return line;
}

bool under_systemd() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  // A JOURNAL_STREAM that is set but empty counts as not under systemd.
  return stream != nullptr && *stream != '\0';
}

void journal(Level level, std::string_view text) {
  // The flush puts each line out at once instead of leaving it waiting in the buffer.
  std::cout << journal_line(level, text, under_systemd()) << '\n' << std::flush;
}

Level level_of(dispatch::Severity severity) {
  switch (severity) {
    case dispatch::Severity::Info: return Level::Info;
    case dispatch::Severity::Warning: return Level::Warning;
    case dispatch::Severity::Error: return Level::Error;
  }
  return Level::Warning;
}

std::string start_text(std::string_view data_root, std::string_view interval, double pace) {
  char factor[32];
  // %g drops needless digits: pace 0 prints "0" and 1.5 prints "1.5".
  std::snprintf(factor, sizeof factor, "%g", pace);
  return "orvex-mail " ORVEX_VERSION " gestartet: Datenwurzel " + std::string(data_root) + ", Intervall " +
         std::string(interval) + " min, Pace " + factor;
}

std::string stop_text(std::string_view reason, int exit_code) {
  return "orvex-mail beendet: " + std::string(reason) + ", Exit-Code " + std::to_string(exit_code);
}

}  // namespace orvex
