#pragma once
// The window shell's one error type: a display text, like every shell failure
// the page or the log ever sees.
#include <string>
#include <utility>

namespace platform::shell {

struct Error {
  std::string message;

  const std::string& display() const { return message; }
};

inline Error error(std::string message) { return Error{std::move(message)}; }

}  // namespace platform::shell
