/*
 * Reads the machine's settings file into Settings. read() turns an empty path or a file that does
 * not exist into default Settings; otherwise read_text() loads the file and parse() interprets it.
 * read_text() opens the file without blocking, accepts only a regular file of at most kLimit
 * bytes, and collects its content. parse() walks the text line by line, drops comments and blank
 * lines, and fills the four known keys. Every failure that reaches read()'s caller carries a
 * German reason naming the file, and parse errors also name the line.
 */
#include "app/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/options.h"

namespace orvex::config {

namespace {

// Compared with fstat's st_size before any byte is read: 64 * 1024 = 65536 bytes, so a 70 *
// 1024-byte file is refused.
constexpr off_t kLimit = 64 * 1024;

// Strips spaces, tabs and carriage returns at both ends, so a CRLF line "workdir = /x\r" yields
// "/x". An all-blank view becomes empty.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Without waiting in open(): a pipe of this name must not hold the start.
Result<std::string> read_text(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Failure{std::strerror(errno)};
  struct stat st{};
  std::string text;
  std::string problem;
  // fstat on the open descriptor checks the very file that will be read, whatever the path may
  // name afterwards.
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "keine gewöhnliche Datei";
  } else if (st.st_size > kLimit) {
    problem = "größer als 64 KB";
  } else {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // An interrupted read is retried. Any other error records errno's text and ends the loop, as
      // end of file (n == 0) does.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = std::strerror(errno);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!problem.empty()) return Failure{problem};
  return text;
}

}  // namespace

// A set ORVEX_CONFIG wins even when empty: "" gives an empty path, which read() answers with
// defaults.
std::filesystem::path file_to_read(const char* orvex_config) {
  if (orvex_config != nullptr) return orvex_config;
  return kDefaultFile;
}

Result<Settings> parse(std::string_view text, const std::filesystem::path& file) {
  Settings s;
  s.file = file;
  // Blank and comment lines are counted too, so the number in a reason is the line an editor
  // shows.
  int number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Everything from the first '#' on is dropped, so no value can contain '#'.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string where = "Einstellungsdatei " + file.string() + ", Zeile " + std::to_string(number) + ": ";
    // The first '=' splits the line, so "drives = C=/a;T=/b" gives key "drives" and value
    // "C=/a;T=/b".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return Failure{where + "erwartet Schlüssel = Wert"};
    const std::string key(trim(line.substr(0, eq)));
    const std::string value(trim(line.substr(eq + 1)));
    // A repeated key is not refused: the later line overwrites the earlier value.
    if (key == "interval") {
      if (const Result<> fine = check_interval(value); !fine) return Failure{where + fine.reason()};
      s.interval = value;
    } else if (key == "alerts") {
      if (value != "new" && value != "all") return Failure{where + "alerts ist new oder all, nicht \"" + value + "\""};
      s.alerts = value;
    } else if (key == "drives") {
      s.drives = value;
    } else if (key == "workdir") {
      // An empty workdir is accepted and means the folder the program was started in; any other
      // value must begin with '/'.
      if (!value.empty() && value.front() != '/')
        return Failure{where + "workdir braucht einen absoluten Pfad, nicht \"" + value + "\""};
      s.workdir = value;
    } else {
      return Failure{where + "unbekannter Schlüssel \"" + key + "\" (bekannt: interval, alerts, drives, workdir)"};
    }
  }
  return s;
}

Result<Settings> read(const std::filesystem::path& file) {
  if (file.empty()) return Settings{};
  // No file: the built-in defaults. A link to nowhere is a mistake worth hearing of.
  struct stat st{};
  // lstat looks at a link itself. A dangling symlink therefore exists here, goes on to read_text,
  // fails to open and is reported rather than treated as absent.
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return Settings{};
  const Result<std::string> text = read_text(file);
  if (!text) return Failure{"Einstellungsdatei " + file.string() + " nicht lesbar: " + text.reason()};
  return parse(*text, file);
}

}  // namespace orvex::config
