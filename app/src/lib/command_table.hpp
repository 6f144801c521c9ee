#pragma once
// The program's commands, one row each: its name, where it runs, the names of
// its arguments in reading order and its body (command_table.cpp; rows are
// made by row.hpp).
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::dispatch {

// Now: runs to completion on the calling (UI) thread. Task: runs detached on
// the shared runtime and reads its arguments there; a task row with a body to run
// here goes to a thread of the blocking pool first, which reads the arguments and
// answers when it can without waiting, or starts the task.
enum class Run { Now, Task };

inline constexpr std::size_t kMaxArgs = 4;

struct Command;

// A row's body as the dispatcher calls it: reads the arguments the row names,
// then runs the command's own body with them.
using NowBody = platform::shell::CommandResult (*)(const Command&, platform::shell::Invoke&);
using TaskBody = platform::rt::Task<platform::shell::CommandResult> (*)(const Command&, platform::shell::Invoke&);
// On a blocking thread: the answer; or none when it would wait, and `declined` then holds the
// row's task over the arguments already read (a request's arguments are read once).
using HereBody = std::optional<platform::shell::CommandResult> (*)(
    const Command&, platform::shell::Invoke&, std::optional<platform::rt::Task<platform::shell::CommandResult>>& declined);

struct Command {
  std::string_view name;
  Run run = Run::Task;
  std::array<std::string_view, kMaxArgs> arg_names{};
  std::size_t arg_count = 0;
  NowBody now = nullptr;    // set when run == Run::Now
  TaskBody task = nullptr;  // set when run == Run::Task
  HereBody here = nullptr;  // a task row's work as a blocking thread does it, when it has one

  // In reading order: the page's keys, and the names of shared state ("host", "state").
  constexpr std::span<const std::string_view> args() const { return {arg_names.data(), arg_count}; }
};

// Exact, byte-for-byte, case-sensitive; null when the name is not a command.
// Does not allocate.
const Command* find(std::string_view name);

// Every command, in table order.
std::span<const Command> commands();

}  // namespace app_lib::dispatch
