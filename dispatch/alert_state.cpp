/*
 * Reads and writes the AlertState record as one JSON object with German keys, kept in the file
 * kAlertStateFile appended to the cDatver path. Reading is lenient: if files::read_regular_file
 * fails, or the text is not a JSON object, the result is a default state, and any field of the
 * wrong type falls back to empty or 0. Writing always stores all eight fields, so a state that is
 * written and then read back compares equal.
 */
#include "dispatch/alert_state.h"

#include <nlohmann/json.hpp>

#include "dispatch/folders.h"
#include "platform/files/files.h"

namespace orvex::dispatch {

namespace {

using json = nlohmann::json;

std::string text_of(const json& j, const char* key) {
  const auto it = j.find(key);
  // A missing key or a non-string value gives the empty string, so one bad field leaves the other
  // fields intact.
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A list of job names, bounded: the file may have been written by anyone.
std::vector<std::string> names_of(const json& j, const char* key) {
  std::vector<std::string> names;
  if (const auto it = j.find(key); it != j.end() && it->is_array()) {
    for (const json& name : *it)
      if (name.is_string() && names.size() < 10000) names.push_back(name.get<std::string>());
  }
  return names;
}

std::int64_t time_of(const json& j, const char* key) {
  const auto it = j.find(key);
  // Only JSON integers count; a float or a string time reads as 0, which means "none".
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

AlertState read_alert_state(const std::string& cDatver) {
  AlertState s;
  const Result<std::string> bytes = files::read_regular_file(cDatver + kAlertStateFile, 4 * 1024 * 1024);
  if (!bytes) return s;
  // With exceptions off, bad input parses to a discarded value instead of throwing, and that value
  // fails the object check below.
  const json j = json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return s;
  s.lists = text_of(j, "listen");
  s.time = time_of(j, "zeit");
  s.pending_lists = text_of(j, "listen_unterwegs");
  s.pending_time = time_of(j, "zeit_unterwegs");
  s.broken = text_of(j, "abbruch");
  s.broken_time = time_of(j, "zeit_abbruch");
  s.incomplete = names_of(j, "unvollstaendig");
  s.incomplete_reported = names_of(j, "unvollstaendig_gemeldet");
  return s;
}

Result<> write_alert_state(const std::string& cDatver, const AlertState& s) {
  const json j = {{"listen", s.lists},         {"zeit", s.time},     {"listen_unterwegs", s.pending_lists},
                  {"zeit_unterwegs", s.pending_time}, {"abbruch", s.broken}, {"zeit_abbruch", s.broken_time},
                  {"unvollstaendig", s.incomplete}, {"unvollstaendig_gemeldet", s.incomplete_reported}};
  // The replace handler writes invalid UTF-8 in the lists as replacement characters instead of
  // throwing.
  return files::write_file(cDatver + kAlertStateFile, j.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace orvex::dispatch
