#pragma once
// The local database commands as the dispatcher calls them: shared state "host" and the
// page's arguments read through the shell, then the bodies of commands.hpp.
#include "platform/runtime/task.hpp"
#include "platform/shell/invoke.hpp"

namespace kavdron_sync_host::commands::invoke {

platform::rt::Task<platform::shell::CommandResult> db_use_user(platform::shell::Invoke& inv);
platform::rt::Task<platform::shell::CommandResult> query_local(platform::shell::Invoke& inv);
platform::rt::Task<platform::shell::CommandResult> execute_local(platform::shell::Invoke& inv);
platform::rt::Task<platform::shell::CommandResult> execute_local_transaction(platform::shell::Invoke& inv);

}  // namespace kavdron_sync_host::commands::invoke
