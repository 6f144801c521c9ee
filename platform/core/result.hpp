/*
 * Carries either a value or an error out of a call. Returning a plain T makes a success, and
 * returning err(...) makes a failure for any error type that can be built from it. Callers test
 * ok() or the bool conversion first, because reading the side that is absent ends the process
 * through fatal.
 */
#pragma once
// A small value-or-error result, shared by every layer (std::expected is C++23).
#include <string>
#include <utility>
#include <variant>

#include "platform/core/fatal.hpp"

namespace platform {

template <class E>
struct Err {
  E error;
};
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return {std::forward<E>(e)};
}
// Without this overload a literal would decay to const char*, and the Err would hold a pointer
// where a string is wanted.
inline Err<std::string> err(const char* e) { return {std::string(e)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { check(true); return std::get<0>(v_); }
  const T& value() const& { check(true); return std::get<0>(v_); }
  T&& value() && { check(true); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { check(false); return std::get<1>(v_); }
  const E& error() const& { check(false); return std::get<1>(v_); }
  E&& error() && { check(false); return std::get<1>(std::move(v_)); }

 private:
  void check(bool want_value) const {
    if (ok() != want_value) fatal(want_value ? "Result: the value read from an error" : "Result: the error read from a value");
  }
  // Reached by index and not by type, so T and E may be the same, as in Result<std::string>.
  std::variant<T, E> v_;
};

// Result<void, E>
struct Unit {};
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Err<F> e) : e_(E(std::move(e.error))), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const& { if (ok_) fatal("Result: the error read from a value"); return e_; }
  E&& error() && { if (ok_) fatal("Result: the error read from a value"); return std::move(e_); }

 private:
  // Exists on success too, so E needs a default value here, unlike in the main template.
  E e_{};
  bool ok_ = true;
};

}  // namespace platform
