/*
 * Collects a plain-text print job in memory and sends it out in one piece at end(). say() turns
 * UTF-8 into code page 850 and pads with line breaks, carriage returns, blanks and form feeds,
 * while row_ and col_ follow the print head; eject() starts a new page. end() either writes the
 * job to a temporary file and runs the target as a command with that file, or appends the job to
 * the target path. as_command() picks the route on each call, so ready() and end() always agree on
 * it.
 */
#include "platform/print/text_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/process/process.h"
#include "platform/text/codepage.h"

namespace orvex::print {

namespace fs = std::filesystem;

namespace {

// Splits at whitespace only; quotes are ordinary characters, so a blank always separates words.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A filesystem error counts as not executable.
bool executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A program name looked up on PATH; empty when not found.
fs::path on_path(const std::string& name) {
  // A name with a slash is taken as the path it is, never searched on PATH.
  if (name.find('/') != std::string::npos) return executable_file(name) ? fs::path(name) : fs::path();
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry stands for the current directory: "/usr/bin::/bin" searches "." second.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (executable_file(candidate)) return candidate;
  }
  return {};
}

}  // namespace

TextPort::TextPort(std::string target) : target_(std::move(target)) {}

bool TextPort::as_command(Command& cmd) const {
  // A target whose first word names an executable program is a command; anything else, a device
  // such as a printer port or a plain file, goes the file route.
  const std::vector<std::string> w = words(target_.empty() ? "lp" : target_);
  if (w.empty()) return false;
  const fs::path program = on_path(w.front());
  if (program.empty()) return false;
  cmd.program = program;
  cmd.args.assign(w.begin() + 1, w.end());
  return true;
}

Result<> TextPort::ready() const {
  Command cmd;
  if (as_command(cmd)) return {};
  if (target_.empty())
    return Failure{"Kein Druckbefehl: \"lp\" ist auf diesem Rechner nicht vorhanden. Bitte den Drucker mit "
                   "--lpt1 PFAD|BEFEHL angeben."};
  std::error_code ec;
  const fs::path p(target_);
  if (fs::is_directory(p, ec)) return Failure{"Der Druckerausgang \"" + target_ + "\" ist ein Ordner."};
  // A file that does not exist yet is fine when its folder does; a bare name such as "out.txt"
  // checks ".".
  if (!fs::exists(p, ec) && !fs::is_directory(p.parent_path().empty() ? "." : p.parent_path(), ec))
    return Failure{"Den Druckerausgang \"" + target_ + "\" gibt es nicht."};
  if (fs::exists(p, ec) && ::access(p.c_str(), W_OK) != 0)
    return Failure{"Auf den Druckerausgang \"" + target_ + "\" darf nicht geschrieben werden."};
  return {};
}

void TextPort::begin() {
  // Drops whatever is left of a job that was never ended.
  job_.clear();
  row_ = 0;
  col_ = 0;
  open_ = true;
}

// Example: with the head at row 0, column 5, say(2, 3, "Ab") adds two "\r\n", three blanks and
// "Ab", which leaves the head at row 2, column 5.
void TextPort::say(int row, int col, std::string_view utf8) {
  // The printers on the ports take code page 850; what it lacks prints as "?". One byte is one
  // column from here on.
  const std::string bytes = text::utf8_to_cp850(utf8);
  const std::string_view text = bytes;
  // After the form feed row_ is 0, so the step below counts the row on the new page.
  if (row < row_) eject();
  if (row > row_) {
    for (; row_ < row; ++row_) job_ += "\r\n";
    col_ = 0;
  }
  // To the left of the head: back to the margin, then blanks up to the column.
  if (col < col_) {
    job_ += '\r';
    col_ = 0;
  }
  job_.append(static_cast<std::size_t>(std::max(0, col - col_)), ' ');
  col_ = std::max(col, col_);
  job_.append(text);
  // The print head follows the text: line breaks move it down and back to the margin.
  const auto last_break = text.rfind('\n');
  for (char c : text)
    if (c == '\n') ++row_;
  // For "a\nbc" the row goes up by one and the column becomes 2, the length after the last break.
  col_ = last_break == std::string_view::npos ? col_ + static_cast<int>(text.size())
                                              : static_cast<int>(text.size() - last_break - 1);
}

void TextPort::eject() {
  job_ += '\f';
  row_ = 0;
  col_ = 0;
}

Result<> TextPort::end() {
  // Without begin(), or on a second end(), nothing is sent.
  if (!open_) return {};
  open_ = false;
  std::string job;
  // The swap leaves job_ empty however the sending ends.
  job.swap(job_);
  // An empty job creates no file and runs no command.
  if (job.empty()) return {};
  Command cmd;
  if (as_command(cmd)) {
    char name[] = "/tmp/orvex-druck-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return Failure{"Der Druckauftrag konnte nicht zwischengespeichert werden."};
    const bool written = ::write(fd, job.data(), job.size()) == static_cast<ssize_t>(job.size());
    ::close(fd);
    std::optional<int> rc;
    if (written) {
      // The job file goes last, so a target of "lp -d X" runs lp -d X followed by the file's name.
      cmd.args.push_back(name);
      rc = process::run_and_wait(cmd.program, cmd.args);
    }
    ::unlink(name);
    if (!written) return Failure{"Der Druckauftrag konnte nicht zwischengespeichert werden."};
    if (!rc || *rc != 0)
      return Failure{"Der Druckbefehl \"" + (target_.empty() ? std::string("lp") : target_) + "\" ist fehlgeschlagen" +
                     (rc ? " (Rückgabewert " + std::to_string(*rc) + ")." : ".")};
    return {};
  }
  // A file made here is never writable by others, whatever the umask (a device is only opened).
  if (const int made = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0664); made >= 0)
    ::close(made);
  // In append mode a file keeps what it held; the job goes after it.
  std::ofstream out(target_, std::ios::binary | std::ios::app);
  out.write(job.data(), static_cast<std::streamsize>(job.size()));
  // The flush brings a write error into the stream state before the check below.
  out.flush();
  if (!out) return Failure{"Der Druckauftrag konnte nicht nach \"" + target_ + "\" geschrieben werden."};
  return {};
}

}  // namespace orvex::print
