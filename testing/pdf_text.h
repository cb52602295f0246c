#pragma once
// A PDF as a reader sees it: its text laid out by pdftotext.
#include <filesystem>
#include <string>

namespace orvex::testing {

// pdftotext -layout's text of the whole file, pages ended by form feeds; empty when it fails.
std::string pdf_text(const std::filesystem::path& pdf);

}  // namespace orvex::testing
