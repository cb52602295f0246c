/*
 * Captures pdftotext's layout output from standard output and returns an empty string whenever the
 * command exits nonzero.
 */
#include "testing/pdf_text.h"

#include "testing/command.h"

namespace orvex::testing {

std::string pdf_text(const std::filesystem::path& pdf) {
  const Captured text = capture("pdftotext -layout '" + pdf.string() + "' -");
  return text.status == 0 ? text.output : std::string();
}

}  // namespace orvex::testing
