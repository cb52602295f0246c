/*
 * Checks `Result<T>` and `Result<>` against two small producers: `half`, which fails on odd
 * numbers, and `check`, which fails on false. The tests cover how a result tests as a bool, how
 * its reason reads on success and on failure, and access through `value()`, `*`, `->` and
 * `value_or`. They also cover moving a value out, passing a failure on as `Failure{reason}` into a
 * result of another type, and, at compile time, which conversions to and from `Result` are
 * allowed.
 */
#include "platform/result/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace orvex {
namespace {

struct Moved {
  std::string name;
  int size = 0;
};

// An odd n fails with a reason that names it, so 3 gives "3 ist ungerade". Because -1 % 2 is -1,
// -1 fails too. An even n succeeds with n / 2, so 0 gives 0.
Result<int> half(int n) {
  if (n % 2 != 0) return Failure{std::to_string(n) + " ist ungerade"};
  return n / 2;
}

Result<> check(bool good) {
  if (!good) return Failure{"nicht gut"};
  // An empty brace list builds a successful `Result<>` whose reason reads as "".
  return {};
}

TEST(ResultTest, ValueOrReasonByCase) {
  struct Case {
    int n;
    bool ok;
    int value;
    const char* reason;
  };
  for (const Case& c : {Case{4, true, 2, ""}, Case{0, true, 0, ""}, Case{3, false, 0, "3 ist ungerade"},
                        Case{-1, false, 0, "-1 ist ungerade"}}) {
    SCOPED_TRACE(c.n);
    const Result<int> r = half(c.n);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    EXPECT_EQ(r.reason(), c.reason);
    if (c.ok) {
      EXPECT_EQ(r.value(), c.value);
      EXPECT_EQ(*r, c.value);
    }
  }
}

TEST(ResultTest, VoidResultIsSuccessUnlessFailed) {
  EXPECT_TRUE(check(true));
  EXPECT_EQ(check(true).reason(), "");
  EXPECT_TRUE(Result<>::ok());
  const Result<> bad = check(false);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.reason(), "nicht gut");
  // A failure keeps failing even without words: the flag, not the text, decides.
  EXPECT_FALSE(Result<>::failure(""));
  EXPECT_FALSE(Result<int>::failure(""));
}

TEST(ResultTest, StringValueAndStringReasonAreNeverConfused) {
  // A string value is never taken as a reason: even an empty string built as a value makes a
  // success. Only `Failure` or `failure()` make a failure.
  const Result<std::string> empty_value = std::string();
  EXPECT_TRUE(empty_value);
  EXPECT_EQ(*empty_value, "");
  const Result<std::string> value = Result<std::string>::ok("Datei.ausg");
  EXPECT_TRUE(value);
  EXPECT_EQ(value.value(), "Datei.ausg");
  EXPECT_EQ(value.reason(), "");
  const Result<std::string> failed = Result<std::string>::failure("Datei.ausg fehlt");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.reason(), "Datei.ausg fehlt");
  EXPECT_EQ(failed.value_or("-"), "-");
  EXPECT_EQ(value.value_or("-"), "Datei.ausg");
  EXPECT_EQ(empty_value.value_or("-"), "");
}

TEST(ResultTest, StructValueReachedThroughArrowAndMovedOut) {
  Result<Moved> r = Moved{"a-2.ausg", 7};
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "a-2.ausg");
  r->size = 9;
  EXPECT_EQ((*r).size, 9);

  Result<std::unique_ptr<int>> owner = std::make_unique<int>(5);
  // Calling `value()` on an rvalue result moves the move-only `unique_ptr` out of it.
  std::unique_ptr<int> taken = std::move(owner).value();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 5);
}

TEST(ResultTest, FailurePassesOnToAnotherResult) {
  const auto relay = [](int n) -> Result<std::string> {
    const Result<int> h = half(n);
    if (!h) return Failure{h.reason()};
    return std::to_string(*h);
  };
  EXPECT_EQ(*relay(10), "5");
  EXPECT_EQ(relay(7).reason(), "7 ist ungerade");
}

TEST(ResultTest, TestsOnlyExplicitlyAndIsNeverIgnored) {
  // Conversion to bool is explicit only, so a result cannot slip into an integer or bool context
  // by accident. `Failure` converts implicitly to any `Result`, which is what lets `return
  // Failure{...}` compile in functions of every result type.
  static_assert(!std::is_convertible_v<Result<int>, bool>);
  static_assert(!std::is_convertible_v<Result<>, bool>);
  static_assert(std::is_constructible_v<bool, Result<int>>);
  static_assert(std::is_convertible_v<Failure, Result<std::string>>);
  static_assert(std::is_convertible_v<Failure, Result<>>);
  SUCCEED();
}

}  // namespace
}  // namespace orvex
