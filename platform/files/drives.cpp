/*
 * Keeps a process-wide map from upper-case drive letters to Linux folders and turns Windows-form
 * paths into Linux paths through it. Every function that reads or changes the map holds
 * drive_mutex. Specs arrive one at a time from add_drive_spec, or as a ';'-separated list through
 * load_drives, which also reads ORVEX_DRIVES. drive_map_text writes the same list form back.
 * map_path and file_name work on the text alone; failures are PathError with a German message for
 * the operator.
 */
#include "platform/files/drives.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace orvex::files {
namespace {

std::mutex drive_mutex;
std::map<char, std::filesystem::path>& drive_map() {
  static std::map<char, std::filesystem::path> map;
  return map;
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
// Only ASCII letters count, so an accepted letter always becomes one of A to Z.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_sep(char c) { return c == '\\' || c == '/'; }

std::filesystem::path drive_root(char letter) {
  std::lock_guard lock(drive_mutex);
  auto it = drive_map().find(upper(letter));
  // The message names the upper-case letter and both ways to map it: the option and the
  // environment variable.
  if (it == drive_map().end()) {
    const char l = upper(letter);
    throw PathError(std::string("Laufwerk ") + l + ": ist keinem Ordner zugeordnet (Option --drive " + l +
                    "=ORDNER oder ORVEX_DRIVES).");
  }
  return it->second;
}

}  // namespace

void set_drive(char letter, const std::filesystem::path& dir) {
  if (!is_letter(letter)) {
    throw PathError(std::string("Ungültiger Laufwerksbuchstabe \"") + letter + "\".");
  }
  std::lock_guard lock(drive_mutex);
  // Setting a letter again replaces its folder.
  drive_map()[upper(letter)] = dir;
}

void add_drive_spec(std::string_view spec) {
  // "C=/dir", also "C:=/dir" as operators tend to write the colon.
  std::string_view rest = spec;
  const bool ok_letter = !rest.empty() && is_letter(rest[0]);
  if (ok_letter) rest.remove_prefix(1);
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  // Example "c:=/x": the letter and ':' are removed, leaving "=/x", which passes, so the folder is
  // "/x". "C=" fails because "=" alone is shorter than 2, so an empty folder is refused.
  if (!ok_letter || rest.size() < 2 || rest[0] != '=') {
    throw PathError("Ungültige Laufwerkszuordnung \"" + std::string(spec) +
                    "\" (erwartet: --drive C=ORDNER).");
  }
  rest.remove_prefix(1);
  // spec[0] is the letter as given; set_drive upper-cases it.
  set_drive(spec[0], std::filesystem::path(std::string(rest)));
}

void load_drives(std::string_view map) {
  std::optional<PathError> first_error;
  while (!map.empty()) {
    const auto semi = map.find(';');
    std::string_view one = map.substr(0, semi);
    // For "C=/a;;T=/b;", the empty piece between the two ';' is skipped, and the trailing ';'
    // leaves an empty rest that ends the loop.
    if (!one.empty()) {
      try {
        add_drive_spec(one);
      } catch (const PathError& e) {
        if (!first_error) first_error = e;
      }
    }
    if (semi == std::string_view::npos) break;
    map.remove_prefix(semi + 1);
  }
  if (first_error) throw *first_error;
}

void load_drives_from_env() {
  const char* env = std::getenv("ORVEX_DRIVES");
  if (env != nullptr) load_drives(env);
}

void clear_drives() {
  std::lock_guard lock(drive_mutex);
  drive_map().clear();
}

std::vector<std::filesystem::path> drive_folders() {
  std::lock_guard lock(drive_mutex);
  std::vector<std::filesystem::path> all;
  for (const auto& [letter, dir] : drive_map()) all.push_back(dir);
  return all;
}

std::string drive_map_text() {
  std::lock_guard lock(drive_mutex);
  std::string text;
  for (const auto& [letter, dir] : drive_map()) {
    // load_drives would split such a folder at its ';', so it is left out.
    if (dir.string().find(';') != std::string::npos) continue;
    if (!text.empty()) text += ';';
    // Letters are stored upper case and std::map orders them, so the text is sorted by letter, for
    // example "C=...;T=...".
    text += letter;
    text += '=';
    text += dir.string();
  }
  return text;
}

std::filesystem::path map_path(std::string_view winpath) {
  if (winpath.find('\0') != std::string_view::npos)
    throw PathError("Pfad enthält ein NUL-Zeichen und wird nicht benutzt.");
  std::filesystem::path result;
  std::string_view rest = winpath;
  // A letter and ':' in front select the drive folder: "C:" alone gives that folder, and "C:x"
  // gives the folder joined with x.
  if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
    result = drive_root(rest[0]);
    rest.remove_prefix(2);
  } else if (!rest.empty() && is_sep(rest[0])) {
    // No drive to map: a leading separator is taken as a Linux absolute path.
    result = "/";
  }
  // Splitting on either separator and skipping empty pieces merges doubled separators and drops a
  // trailing one. For example, "C:\XARV\\MWSTDAT" becomes the C folder joined with XARV/MWSTDAT.
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    if (end > 0) result /= std::string(rest.substr(0, end));
    // When no separator follows the last piece, there is nothing to skip beyond it.
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  // Only an empty path gets here with nothing built; it means the working directory.
  if (result.empty()) result = ".";
  return result;
}

std::string file_name(std::string_view winpath) {
  const auto cut = winpath.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? winpath : winpath.substr(cut + 1);
  // The drive prefix is dropped only when there is no separator at all, as in "C:x.pdf" giving
  // "x.pdf"; otherwise the cut after the last separator has removed it.
  if (cut == std::string_view::npos && name.size() >= 2 && is_letter(name[0]) && name[1] == ':') {
    name.remove_prefix(2);
  }
  return std::string(name);
}

}  // namespace orvex::files
