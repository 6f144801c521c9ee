#pragma once
// The shell's invoke handler: matches the command name and either runs the body
// at once on the calling (UI) thread, or moves the request into a detached task
// on the shared runtime, where the body reads its arguments. Exactly one reply
// goes back per handled request.
#include <functional>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::dispatch {

// Starts a detached task; the default is platform::rt::spawn_detached.
using Spawner = std::function<void(platform::rt::Task<void>)>;

// True when the name is one of the program's commands (the request then
// belongs to it); false leaves the request untouched.
bool dispatch(platform::shell::Invoke& inv);
bool dispatch(platform::shell::Invoke& inv, const Spawner& spawn);
// The same from any thread for the commands that do not run on the UI thread: false, and
// the request untouched, for a name that is not one or whose row runs now.
bool dispatch_off_ui(platform::shell::Invoke& inv);

// While one lives on a thread, a row with a blocking form dispatched from that thread may run
// that form right there instead of on a blocking thread: `yield` is asked first, and answers
// true when the thread has handed its other work (reading requests) to another thread and
// may block; false sends the form to a blocking thread as usual. For a reader of requests
// that has a partner to read on: the request then costs no hand-over between threads.
class RunHereScope {
 public:
  // `yield` must outlive the scope.
  explicit RunHereScope(const std::function<bool()>& yield);
  ~RunHereScope();
  RunHereScope(const RunHereScope&) = delete;
  RunHereScope& operator=(const RunHereScope&) = delete;

  // On the dispatching thread: true when the innermost scope's yield let this thread block.
  static bool may_run_here();

 private:
  const std::function<bool()>& yield_;
  RunHereScope* outer_;
};

struct Command;
// Runs one row for a request that belongs to it. Memory running out inside the body is
// answered "out of memory" and ends nothing else.
void run(const Command& command, platform::shell::Invoke& inv, const Spawner& spawn);

}  // namespace app_lib::dispatch
