#include "app/src/lib/dispatch.hpp"

#include <utility>

#include "app/src/lib/command_table.hpp"

namespace app_lib::dispatch {

namespace {

platform::rt::Task<void> run_task(TaskBody body, platform::shell::Invoke inv) {
  auto work = body(inv);
  auto result = co_await std::move(work);
  inv.reply.send(std::move(result));
}

}  // namespace

bool dispatch(platform::shell::Invoke& inv, const Spawner& spawn) {
  const Command* c = find(inv.command);
  if (!c) return false;
  if (c->run == Run::Now) {
    inv.reply.send(c->now(inv));
    return true;
  }
  spawn(run_task(c->task, std::move(inv)));
  return true;
}

bool dispatch(platform::shell::Invoke& inv) {
  static const Spawner detached = [](platform::rt::Task<void> t) { platform::rt::spawn_detached(std::move(t)); };
  return dispatch(inv, detached);
}

}  // namespace app_lib::dispatch
