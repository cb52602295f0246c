/*
 * Runs a program's main body so that an exception escaping it becomes one stderr line and
 * failure_code, while a normal return passes through.
 */
#include "platform/process/outermost.h"

#include <exception>
#include <iostream>

namespace orvex::process {

int run_main(std::string_view program, int failure_code, int argc, char** argv, int (*body)(int, char**)) {
  try {
    return body(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << program << ": Abbruch: " << e.what() << "\n";
  } catch (...) {
    std::cerr << program << ": Abbruch durch einen unbekannten Fehler\n";
  }
  return failure_code;
}

}  // namespace orvex::process
