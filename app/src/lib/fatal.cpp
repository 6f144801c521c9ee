/*
 * Ends the program after logging; the message is printed by explicit length, since a string_view
 * need not be null-terminated.
 */
#include "app/src/lib/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/log/log.hpp"

namespace app_lib {

void fatal(std::string_view message) {
  platform::log::error("app_lib", "{}", message);
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  std::abort();
}

}  // namespace app_lib
