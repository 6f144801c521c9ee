#pragma once
// The application context as the shell takes it: identity, the till window, plugin settings.
// The policy, the embedded pages and the icon go to the window backend directly.
#include <string>

#include "platform/core/result.hpp"
#include "platform/shell/context.hpp"

namespace app_lib::config {

// Checks the fixed texts that must parse (the version, the development URL).
platform::Result<platform::shell::Context, std::string> context();

}  // namespace app_lib::config
