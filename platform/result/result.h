#pragma once
// How a function reports that it could not do its work: a value, or a German reason for the
// operator. Exceptions are kept for what the program cannot go on after.
#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace orvex {

// What kind of failure, where a caller acts on the kind rather than only reporting it. Decided
// where the failure happens (from errno), never from the reason's words.
enum class Cause {
  Other,
  NoSpace,  // the disk or the quota is full (ENOSPC, EDQUOT): every further write fails too
};

// A failure on its way into any Result: `return Failure{"Datei fehlt"};`.
struct Failure {
  std::string reason;
  Cause cause = Cause::Other;
};

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : reason_(std::move(failure.reason)), cause_(failure.cause) {}

  static Result ok(T value) { return Result(std::move(value)); }
  static Result failure(std::string reason, Cause cause = Cause::Other) {
    return Result(Failure{std::move(reason), cause});
  }

  explicit operator bool() const { return value_.has_value(); }

  // Only on success: asking a failure for its value is a fault of the caller.
  T& value() & {
    assert(value_);
    return *value_;
  }
  const T& value() const& {
    assert(value_);
    return *value_;
  }
  T&& value() && {
    assert(value_);
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

  // The German reason; empty on success.
  const std::string& reason() const { return reason_; }
  Cause cause() const { return cause_; }
  // The failure, of the same cause, handed on with a reason of the caller's own.
  Failure with_reason(std::string reason) const { return Failure{std::move(reason), cause_}; }

 private:
  std::optional<T> value_;
  std::string reason_;
  Cause cause_ = Cause::Other;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), reason_(std::move(failure.reason)), cause_(failure.cause) {}

  static Result ok() { return {}; }
  static Result failure(std::string reason, Cause cause = Cause::Other) {
    return Result(Failure{std::move(reason), cause});
  }

  explicit operator bool() const { return !failed_; }
  const std::string& reason() const { return reason_; }
  Cause cause() const { return cause_; }
  Failure with_reason(std::string reason) const { return Failure{std::move(reason), cause_}; }

 private:
  bool failed_ = false;
  std::string reason_;
  Cause cause_ = Cause::Other;
};

}  // namespace orvex
