/*
 * Runs shell commands and drains file descriptors, collecting everything they produce into a
 * string.
 */
#include "testing/command.h"

#include <unistd.h>

#include <array>
#include <cstdio>

namespace orvex::testing {

Captured capture(const std::string& command) {
  Captured result;
  FILE* p = ::popen(command.c_str(), "r");
  // When popen fails, status stays -1 and output stays empty.
  if (p == nullptr) return result;
  std::array<char, 4096> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) result.output.append(buf.data(), n);
  result.status = ::pclose(p);
  return result;
}

std::string read_to_end(int fd) {
  std::string text;
  std::array<char, 4096> buf{};
  // Stops at end of file or on a read error.
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<std::size_t>(n));
  return text;
}

}  // namespace orvex::testing
