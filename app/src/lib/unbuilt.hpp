#pragma once
// Bodies for commands whose work is not in this build yet. They read the
// page's arguments as the real body will (so argument errors already read as
// they will), then answer "{name} is not available in this build".
#include "platform/runtime/runtime.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::unbuilt {

platform::shell::CommandResult now(platform::shell::Invoke& inv);
platform::rt::Task<platform::shell::CommandResult> task(platform::shell::Invoke& inv);

}  // namespace app_lib::unbuilt
