/*
 * Reads the resident set size from the Linux file /proc/self/status.
 */
#include "testing/memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace orvex::testing {

long resident_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace orvex::testing
