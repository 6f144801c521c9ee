#pragma once
// The application run: registrations in their fixed order, the context built on
// its own thread, the build, then the event loop of the given backend.
#include <memory>

#include "app/src/config/environment.hpp"
#include "app/src/lib/context.hpp"
#include "platform/shell/backend.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace app_lib {

// Returns the exit code when the backend's event loop ends. The folders' variables and the
// resource folder of `settings` go to the context; its desktop settings become shared state.
int run(std::shared_ptr<platform::shell::Backend> backend, const config::StartupSettings& settings,
        const context::Builder& build_context = context::basic);

// The logging plugin's settings: global Warn, the program's own modules Info,
// standard output and the log folder, 40000 bytes per file.
platform::shell::plugins::LogSettings log_settings();

}  // namespace app_lib
