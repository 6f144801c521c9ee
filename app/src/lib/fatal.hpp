#pragma once
#include <string_view>

namespace app_lib {

// Ends the process at once: one line to the log and to standard error, then abort.
[[noreturn]] void fatal(std::string_view message);

}  // namespace app_lib
