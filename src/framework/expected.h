//===- framework/expected.h - A value or the typed reason there is none -*- C++ -*-===//
//
// TXExpected<T, E> holds either the value a function made or the error E that says why it made
// none. It replaces the pair of a bool answer and a std::string* out-parameter: the caller
// cannot ignore it ([[nodiscard]]), and branches on a typed cause instead of on words.
//
//   TXExpected<int, TXParseError> ParsePort(std::string_view Text);
//   if (auto port = ParsePort(text)) Use(*port);
//   else Say(port.error().Text);
//
// A function that fails with an error E returns TXUnexpected(E); TXExpected<void, E> is the form
// for work without a value. The shape is that of std::expected (C++23), so a later toolchain
// can swap it in by name.
//
// Threads: a plain value type. Failure: value() of an error and error() of a value are
// programming faults (asserted).
//===----------------------------------------------------------------------===//
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

template <class E>
class TXUnexpected {
 public:
  explicit TXUnexpected(E Error) : error_(std::move(Error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
TXUnexpected(E) -> TXUnexpected<E>;

template <class T, class E>
class [[nodiscard]] TXExpected {
 public:
  // Not for another TXExpected: a T that an expected converts to (bool, through its explicit
  // operator bool) would otherwise take a copy's has_value() for the value.
  template <class U = T, std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, TXExpected> &&
                                              std::is_constructible_v<T, U&&>,
                                          int> = 0>
  TXExpected(U&& Value) : state_(std::in_place_index<0>, std::forward<U>(Value)) {}
  template <class G>
  TXExpected(TXUnexpected<G> Error) : state_(std::in_place_index<1>, std::move(Error).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const {
    assert(!has_value());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] TXExpected<void, E> {
 public:
  TXExpected() = default;
  template <class G>
  TXExpected(TXUnexpected<G> Error) : error_(std::move(Error).error()), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const {
    assert(failed_);
    return error_;
  }

 private:
  E error_{};
  bool failed_ = false;
};
