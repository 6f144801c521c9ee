#pragma once
// The setup hook: opens the shared stores once, on the UI thread, while the
// application starts, and registers them as shared state.
#include "platform/core/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/error.hpp"

namespace app_lib::setup {

// The hook the shell runs; always reports success (failures end the process
// inside setup()).
platform::Result<void, platform::shell::Error> hook(const platform::shell::App& app);

// Media cache first (optional), then the local database host (required).
void setup(const platform::shell::App& app);

}  // namespace app_lib::setup
