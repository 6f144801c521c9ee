#pragma once
// The application context the program is built from.
#include <functional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/shell/context.hpp"

namespace app_lib::context {

using Builder = std::function<platform::Result<platform::shell::Context, std::string>()>;

// Identity and the till window; the full configuration extends it.
platform::Result<platform::shell::Context, std::string> basic();

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it.
// The thread cannot start: fatal "unable to create thread with 8MiB stack".
// The build fails (an error or an exception): one line on standard error and
// exit status 101.
platform::shell::Context build_on_own_thread(const Builder& build);

}  // namespace app_lib::context
