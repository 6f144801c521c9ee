#pragma once
// The one way the program ends on a broken invariant or on a failure nothing can recover
// from: one error record (message and where it was raised) to the log and to standard
// error, then abort. Not for signal handlers (it formats and locks).
#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace platform {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 (the fuzz tree) has no std::source_location over libstdc++ 12; the builtins it
// does have give the same file and line.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept {
    SourceLocation l;
    l.file_ = file;
    l.line_ = line;
    return l;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());

}  // namespace platform
