// Result<T, E>: the value of a fallible operation, or the error that stopped it.
// The core never throws; every fallible step returns one of these and the first
// error is handed up unchanged. E defaults to FidlError (collect/fidl_error.h).
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "common/fatal.h"

namespace kelvane {

class FidlError;

template <class T, class E = FidlError>
class [[nodiscard]] Result {
 public:
  // By reference rather than by value: a returned record is moved into the
  // result once, not first into a parameter and then again.
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    KELVANE_CHECK(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    KELVANE_CHECK(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    KELVANE_CHECK(ok());
    return std::get<0>(std::move(v_));
  }
  E& error() & {
    KELVANE_CHECK(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    KELVANE_CHECK(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    KELVANE_CHECK(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that yields nothing but may fail.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & {
    KELVANE_CHECK(!ok());
    return *error_;
  }
  const E& error() const& {
    KELVANE_CHECK(!ok());
    return *error_;
  }
  E&& error() && {
    KELVANE_CHECK(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace kelvane
