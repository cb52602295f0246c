/*
 * Writes and reads whole files in binary mode, so bytes and line ends pass through unchanged.
 */
#include "testing/file_bytes.h"

#include <fstream>
#include <iterator>

namespace orvex::testing {

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as empty, just like an empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orvex::testing
