#pragma once
// The application handle: shared and copyable; every copy is the same
// application. Safe to use from any thread unless a method says otherwise.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/error.hpp"
#include "platform/shell/event.hpp"
#include "platform/shell/json_text.hpp"
#include "platform/shell/monitor.hpp"
#include "platform/shell/paths.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/scope.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

class Backend;
struct Invoke;

namespace detail {
class Core;
}

class App {
 public:
  // An empty handle; every operation on it is a programming error.
  App() = default;

  // ---- shared state, keyed by type ----

  // A second value of the same type keeps the first and answers false.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  // The registered value, or null.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

  // ---- events ----

  // Posted to every window (and to native listeners); never blocks the sender;
  // delivered in order per window.
  void emit(std::string_view event, JsonText payload) const;
  void emit_to(std::string_view label, std::string_view event, JsonText payload) const;
  // Native listeners for events pages send (and the native side emits).
  ListenerId listen(std::string event, EventHandler handler) const;
  void unlisten(ListenerId id) const;

  // ---- windows ----

  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Built on the UI thread; fails when the label is taken.
  Result<Window, Error> build_window(const WindowSettings& settings) const;

  // ---- monitors ----

  Result<std::vector<Monitor>, Error> available_monitors() const;
  Result<std::optional<Monitor>, Error> primary_monitor() const;
  // Replaces the backend's monitor source (tests, fake monitor lists).
  void set_monitor_source(std::shared_ptr<MonitorSource> source) const;

  // ---- folders (for the context's identifier and environment, and its resource folder;
  // fail before the build) ----

  Result<std::filesystem::path, Error> data_dir() const;
  Result<std::filesystem::path, Error> cache_dir() const;
  Result<std::filesystem::path, Error> config_dir() const;
  Result<std::filesystem::path, Error> log_dir() const;
  Result<std::filesystem::path, Error> resource_dir() const;

  // The folders the scopes' variables name (empty before the build).
  const BaseDirs& base_dirs() const;
  // The access check of operation `op` ("event:emit") for the page at `url` in `window`.
  Result<Admission, std::string> admit(std::string_view op, std::string_view window, std::string_view url) const;

  // The context the application was built from (empty before the build).
  const Context& context() const;
  std::string_view backend_name() const;
  bool on_ui_thread() const;
  // Runs fn on the UI thread after the work posted before it; false (fn
  // dropped) once the event loop has ended.
  bool post(std::function<void()> fn) const;
  // Ends the event loop; run() then returns `code`.
  void exit(int code) const;

  // ---- for backends ----

  // A page request; UI thread. "plugin:<area>|<op>" requests pass the access check, then run
  // the shell's or the plugin's operation ("`{op}` is not supported by this build" when there
  // is none); the program's commands, from the application's own pages only, go to the invoke
  // handler; a request nobody handles is answered "Command {} not found".
  void handle_invoke(Invoke invoke) const;
  // The same from any thread once the application is built, for a request that needs no UI
  // thread: true when the off-UI handler took one of the program's commands from the
  // application's own page; false leaves the request untouched for handle_invoke.
  bool handle_invoke_off_ui(Invoke& invoke) const;
  // An event a page sent (to every window when target is none).
  void handle_page_event(std::string_view source, std::optional<std::string> target,
                         std::string event, JsonText payload) const;
  // A window event the native side saw (the user closed a window, focus moved).
  void handle_window_event(WindowId id, WindowEventKind kind) const;
  // A request for a registered custom scheme, from any thread: the handler runs on a thread
  // of the blocking pool and answers through `respond`; 404 at once when none is registered.
  void handle_scheme(std::string_view scheme, SchemeRequest request, SchemeResponder respond) const;
  // The same, waiting for the answer (tests, tools): never from a thread the handler waits for.
  SchemeResponse handle_scheme(std::string_view scheme, const SchemeRequest& request) const;

  explicit operator bool() const { return core_ != nullptr; }

 private:
  friend class Builder;
  friend class Window;
  friend class WeakApp;
  friend int run(const App& app);
  friend class detail::Core;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;

  std::shared_ptr<detail::Core> core_;
};

// A handle that does not keep the application alive: what a backend (owned by
// the application) keeps of it.
class WeakApp {
 public:
  WeakApp() = default;
  WeakApp(const App& app) : core_(app.core_) {}
  // The application while it lives, else an empty handle.
  App lock() const { return App(core_.lock()); }

 private:
  std::weak_ptr<detail::Core> core_;
};

}  // namespace platform::shell
