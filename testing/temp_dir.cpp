/*
 * Makes a uniquely named folder under the system temp folder or under a given base, and deletes it
 * with everything in it when destroyed.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace orvex::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  std::string pattern = (base / "cmail-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors go into ec and are dropped, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace orvex::testing
