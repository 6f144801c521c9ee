#include "app/src/lib/dispatch.hpp"

#include <utility>

#include "app/src/lib/command_table.hpp"

namespace app_lib::dispatch {

namespace {

// `command` is a row of the static table.
platform::rt::Task<void> run_task(const Command* command, platform::shell::Invoke inv) {
  // Named before awaiting: g++ 12 may destroy an awaited temporary twice.
  auto work = command->task(*command, inv);
  auto result = co_await std::move(work);
  inv.reply.send(std::move(result));
}

}  // namespace

bool dispatch(platform::shell::Invoke& inv, const Spawner& spawn) {
  const Command* c = find(inv.command);
  if (!c) return false;
  if (c->run == Run::Now) {
    inv.reply.send(c->now(*c, inv));
    return true;
  }
  spawn(run_task(c, std::move(inv)));
  return true;
}

bool dispatch(platform::shell::Invoke& inv) {
  static const Spawner detached = [](platform::rt::Task<void> t) { platform::rt::spawn_detached(std::move(t)); };
  return dispatch(inv, detached);
}

}  // namespace app_lib::dispatch
