#pragma once
// The program's 45 commands: name, where each runs, and its body.
//
// A body reads its own arguments from the request, in the order of its
// parameters, and returns its outcome; the dispatcher sends the reply.
//
//   platform::rt::Task<platform::shell::CommandResult> db_use_user(platform::shell::Invoke& inv) {
//     auto host = inv.state<Host>("host");
//     if (!host) co_return platform::shell::fail(host.error());
//     auto user = inv.args.get<std::string>("userId");
//     if (!user) co_return platform::shell::fail(user.error());
//     ...
//     co_return platform::shell::ok(nlohmann::json(changed));
//   }
//
// A "now" body is the synchronous twin and runs on the UI thread. To wire a
// body, replace its entry's stub in command_table.cpp.
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::dispatch {

enum class Run { Now, Task };

using NowBody = platform::shell::CommandResult (*)(platform::shell::Invoke&);
using TaskBody = platform::rt::Task<platform::shell::CommandResult> (*)(platform::shell::Invoke&);

struct Command {
  std::string_view name;
  Run run;
  NowBody now = nullptr;    // set when run == Run::Now
  TaskBody task = nullptr;  // set when run == Run::Task
};

// Exact, byte-for-byte, case-sensitive; null when the name is not a command.
// Does not allocate.
const Command* find(std::string_view name);

// Every command, in table order.
std::span<const Command> commands();

}  // namespace app_lib::dispatch
