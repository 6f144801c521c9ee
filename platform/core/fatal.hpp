#pragma once
// The one way the program ends on a broken invariant or on a failure nothing can recover
// from: one error record (message and where it was raised) to the log and to standard
// error, then abort. Not for signal handlers (it formats and locks).
#include <source_location>
#include <string_view>

namespace platform {

[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace platform
