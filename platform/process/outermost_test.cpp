/*
 * Checks run_main with three bodies: a plain return keeps its code and prints nothing, while a
 * std::exception and a thrown int both give the failure code 7 and their own stderr line.
 */
#include "platform/process/outermost.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvex::process {
namespace {

int returns_three(int, char**) { return 3; }
int throws_reason(int, char**) { throw std::runtime_error("Tabelle best.dbf ist beschädigt"); }
int throws_other(int, char**) { throw 42; }

TEST(Outermost, AnEscapedExceptionBecomesAGermanLineAndTheFailureCode) {
  struct Case {
    int (*body)(int, char**);
    int code;
    std::string said;
  };
  const Case cases[] = {
      {returns_three, 3, ""},
      {throws_reason, 7, "orvex-test: Abbruch: Tabelle best.dbf ist beschädigt\n"},
      {throws_other, 7, "orvex-test: Abbruch durch einen unbekannten Fehler\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    // An argc of 0 and a null argv do, as none of these bodies reads them.
    const int code = run_main("orvex-test", 7, 0, nullptr, c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(code, c.code) << c.said;
  }
}

}  // namespace
}  // namespace orvex::process
