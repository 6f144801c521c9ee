/*
 * Adds the raising file's name and line to the message, and logs it before aborting.
 */
#include "platform/core/fatal.hpp"

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace platform {

void fatal(std::string_view message, SourceLocation where) {
  std::string_view file = where.file_name();
  // "a/b/x.cpp" becomes "x.cpp"; a name without a slash stays whole.
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  log::write_with_stderr(log::Level::Error, "fatal", fmt::format("{} ({}:{})", message, file, where.line()));
  std::abort();
}

}  // namespace platform
