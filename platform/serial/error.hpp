#pragma once
#include <string>

namespace platform::serial {

// A serial-layer failure, as a text for the user.
struct Error {
  std::string message;
};

inline constexpr const char* kLockHeld = "Unable to acquire exclusive lock on serial port";
inline constexpr const char* kSettingsNotApplied = "Settings did not apply correctly";
inline constexpr const char* kTimedOut = "Operation timed out";
inline constexpr const char* kNotATerminal = "Not a serial port";

}  // namespace platform::serial
