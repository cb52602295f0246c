#pragma once
// Whole files as bytes, for setting up and checking what a test leaves on disk.
#include <filesystem>
#include <string>

namespace orvex::testing {

// Writes bytes as the whole file, making its folder first.
void write_bytes(const std::filesystem::path& file, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& file);

}  // namespace orvex::testing
