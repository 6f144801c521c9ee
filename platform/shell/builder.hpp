#pragma once
// Assembles the application: the registrations in the order they are made, the
// build, then run.
//
//   Builder b(backend);
//   b.plugin(...).register_uri_scheme("media", handler);
//   b.manage(std::make_shared<State>());
//   b.on_window_event(fn).invoke_handler(fn).setup(fn);
//   auto app = b.build(context);   // plugins start, setup hook, context windows
//   int code = run(*app);          // the event loop, until exit
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/backend.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/error.hpp"
#include "platform/shell/plugin.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

struct Invoke;

// Called on the UI thread for every event of every window.
using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;
// True when the request was taken (its reply then belongs to the handler);
// false leaves the request untouched and the shell answers "Command {} not found".
using InvokeHandler = std::function<bool(Invoke&)>;
// Runs once on the UI thread after the plugins have started.
using SetupHook = std::function<Result<void, Error>(const App&)>;

class Builder {
 public:
  explicit Builder(std::shared_ptr<Backend> backend);

  Builder& plugin(Plugin plugin);
  // Requests for `scheme` go to the handler on a thread of the blocking pool (scheme.hpp).
  Builder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& register_uri_scheme(std::string scheme, AsyncSchemeHandler handler);
  // See App::manage.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return app_.manage(std::move(value));
  }
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(InvokeHandler handler);
  // For the program's requests that need no UI thread, called on any thread (see
  // App::handle_invoke_off_ui); false leaves the request to invoke_handler.
  Builder& invoke_handler_off_ui(InvokeHandler handler);
  Builder& setup(SetupHook hook);

  // The handle of the application being assembled.
  const App& app() const { return app_; }

  // Once, on the thread that will run the loop: the plugins' guards, the backend's build, the
  // plugins' start in order, the setup hook, then the context's windows.
  Result<App, Error> build(Context context);

 private:
  App app_;
};

// Runs the event loop on the calling thread until the application exits;
// returns the exit code.
int run(const App& app);

}  // namespace platform::shell
