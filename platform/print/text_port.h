#pragma once
// The plain-text printer port: text placed by row and column, pages ended with a form feed,
// sent as one job to a device or file (appended) or handed to a print command such as `lp`.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.h"

namespace orvex::print {

class TextPort {
 public:
  // target: a path (a device or a file, appended to), or a command line whose first word is a
  // program (its words are its arguments; the job file is added as the last one). Empty: `lp`
  // when the machine has it.
  explicit TextPort(std::string target = {});

  const std::string& target() const { return target_; }
  // Whether a job can go out; else a German reason.
  Result<> ready() const;

  // Starts a job: output goes to the port from row 0, column 0.
  void begin();
  bool job_open() const { return open_; }
  // Places text at (row, col): line feeds down to the row, blanks up to the column. A row above
  // the current one is on the next page. UTF-8, sent as code page 850 (a character it lacks
  // as "?"); line breaks in the text passed on as they are.
  void say(int row, int col, std::string_view text);
  // Ends the page with a form feed; the next output starts at row 0, column 0.
  void eject();
  // Ends the job and sends it; a German reason when it could not go out.
  Result<> end();

  // What the job holds so far (tests).
  const std::string& pending() const { return job_; }

 private:
  struct Command {
    std::string program;
    std::vector<std::string> args;
  };
  bool as_command(Command& cmd) const;

  std::string target_;
  std::string job_;
  int row_ = 0;
  int col_ = 0;
  bool open_ = false;
};

}  // namespace orvex::print
