/*
 * Routes a request to its command's row and sends the reply. A row either answers on the calling
 * thread, runs as a spawned task, or, if it has a blocking form, tries that first and spawns a
 * task only when the form declines. Each path turns std::bad_alloc from the body into an ordinary
 * failed answer. A per-thread chain of RunHereScope objects decides whether a blocking form may
 * run on the dispatching thread.
 */
#include "app/src/lib/dispatch.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "app/src/lib/command_table.hpp"
#include "platform/core/fatal.hpp"

namespace app_lib::dispatch {

namespace {

// `command` is a row of the static table.
// Memory running out while one command works fails that command, not the program.
platform::shell::CommandResult out_of_memory() { return platform::shell::fail(std::string("out of memory")); }

// Takes the request by value so that it lives in the coroutine frame: the row's body refers to it
// across suspensions, after run() has returned.
platform::rt::Task<void> run_task(const Command* command, platform::shell::Invoke inv) {
  std::optional<platform::shell::CommandResult> result;
  try {
    auto work = command->task(*command, inv);
    result.emplace(co_await std::move(work));
  } catch (const std::bad_alloc&) {
    result.emplace(out_of_memory());
  }
  inv.reply.send(std::move(*result));
}

platform::shell::CommandResult run_now(const Command* command, platform::shell::Invoke& inv) {
  try {
    return command->now(*command, inv);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

using Declined = std::optional<platform::rt::Task<platform::shell::CommandResult>>;

std::optional<platform::shell::CommandResult> run_here(const Command* command, platform::shell::Invoke& inv,
                                                       Declined& declined) {
  try {
    return command->here(*command, inv, declined);
  } catch (const std::bad_alloc&) {
    // Keeps the rule that an answer comes without a task.
    declined.reset();
    return out_of_memory();
  }
}

// The task a blocking form declined in favour of, over the arguments it read.
platform::rt::Task<void> finish(platform::rt::Task<platform::shell::CommandResult> work, platform::shell::Invoke inv) {
  std::optional<platform::shell::CommandResult> result;
  try {
    result.emplace(co_await std::move(work));
  } catch (const std::bad_alloc&) {
    result.emplace(out_of_memory());
  }
  inv.reply.send(std::move(*result));
}

void answer_here(const Command* command, platform::shell::Invoke& inv, const Spawner& spawn) {
  Declined declined;
  if (auto answer = run_here(command, inv, declined)) {
    inv.reply.send(std::move(*answer));
  } else {
    // With neither an answer nor a task, the request would never get a reply.
    if (!declined) platform::fatal("a blocking form declined without handing over its task");
    spawn(finish(std::move(*declined), std::move(inv)));
  }
}

// The innermost scope of this thread, linked outwards through outer_. Scopes must end in the
// reverse order of their creation, or a destructor would restore the wrong one.
thread_local RunHereScope* tl_run_here = nullptr;

}  // namespace

RunHereScope::RunHereScope(const std::function<bool()>& yield) : yield_(yield), outer_(tl_run_here) {
  tl_run_here = this;
}
RunHereScope::~RunHereScope() { tl_run_here = outer_; }

bool RunHereScope::may_run_here() { return tl_run_here && tl_run_here->yield_(); }

// Unless the row runs now, inv may be moved from on return, so callers must not use it afterwards.
// The scope's yield is asked only for rows with a blocking form, since a yes means the thread has
// handed over its other work.
void run(const Command& command, platform::shell::Invoke& inv, const Spawner& spawn) {
  if (command.run == Run::Now) {
    inv.reply.send(run_now(&command, inv));
  } else if (command.here && RunHereScope::may_run_here()) {
    answer_here(&command, inv, spawn);
  } else if (command.here) {
    // One trip to a blocking thread, which reads, runs and answers; the runtime only when
    // the work would wait there. std::function needs a copyable callable: one shared box.
    auto box = std::make_shared<platform::shell::Invoke>(std::move(inv));
    // The row is captured by address and must outlive the closure, as rows of the static table do;
    // spawn is copied so the closure does not depend on the caller's object.
    platform::rt::spawn_blocking([c = &command, box, spawn] { answer_here(c, *box, spawn); });
  } else {
    spawn(run_task(&command, std::move(inv)));
  }
}

bool dispatch(platform::shell::Invoke& inv, const Spawner& spawn) {
  const Command* c = find(inv.command);
  if (!c) return false;
  run(*c, inv, spawn);
  return true;
}

namespace {
const Spawner& detached() {
  static const Spawner spawner = [](platform::rt::Task<void> t) { platform::rt::spawn_detached(std::move(t)); };
  return spawner;
}
}  // namespace

bool dispatch(platform::shell::Invoke& inv) { return dispatch(inv, detached()); }

bool dispatch_off_ui(platform::shell::Invoke& inv) {
  const Command* c = find(inv.command);
  // Checked before anything is taken from inv, so the caller can still pass the request to the UI
  // thread.
  if (!c || c->run == Run::Now) return false;
  run(*c, inv, detached());
  return true;
}

}  // namespace app_lib::dispatch
