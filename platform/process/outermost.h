#pragma once
// The one place per program where an exception that nothing else handled ends up.
#include <string_view>

namespace orvex::process {

// Runs body(argc, argv) and returns its exit code. An exception that escapes it ("cannot go
// on": a damaged table, an unmapped drive, ...) becomes a German line on stderr, "program:
// Abbruch: reason", and failure_code instead of an abort.
int run_main(std::string_view program, int failure_code, int argc, char** argv, int (*body)(int, char**));

}  // namespace orvex::process
