#pragma once
// What a window-shell backend implements (headless/ and gtk/). The shell core
// keeps the registries (state, windows by label, listeners, schemes, plugins)
// and calls the backend for native work.
//
// Threads: post(), quit() and deliver_event() may be called from any thread.
// The window and monitor operations are called on the UI thread only: the core
// runs them inline there, or posts them and waits.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/error.hpp"
#include "platform/shell/geometry.hpp"
#include "platform/shell/json_text.hpp"
#include "platform/shell/monitor.hpp"
#include "platform/shell/plugin.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

class App;

// What the builder collected, in registration order.
struct Assembly {
  const Context& context;
  const std::vector<Plugin>& plugins;
  const std::vector<std::string>& schemes;  // requests go to App::handle_scheme
};

class Backend {
 public:
  virtual ~Backend() = default;

  // "headless", "gtk"; error texts name it.
  virtual std::string_view name() const = 0;
  // False for a backend without windows: the context's windows are then not built.
  virtual bool has_windows() const { return true; }
  // Whether the page at `url` is one the backend serves as the application's own (its
  // embedded pages, or the development server's); Context::app_origins count as well.
  virtual bool serves(std::string_view url) const {
    (void)url;
    return false;
  }

  // Once, on the UI thread, before the plugins start. The backend keeps `app`
  // as a WeakApp (the application owns the backend) to hand page requests and
  // native events to the core.
  virtual Result<void, Error> build(const App& app, const Assembly& assembly) = 0;
  // Runs the event loop on the calling thread (the UI thread) until quit();
  // returns quit's code.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  // Runs fn on the UI thread, after everything posted before it. Work posted
  // before run() waits for the loop. False (fn dropped) once the loop has ended.
  virtual bool post(std::function<void()> fn) = 0;

  // To the page of `target` (every window when none). Must not block; keeps
  // the order of calls per window.
  virtual void deliver_event(const std::optional<std::string>& target, const std::string& event,
                             const JsonText& payload) = 0;

  // ---- UI thread only ----
  virtual Result<void, Error> create_window(WindowId id, const WindowSettings& settings) = 0;
  virtual Result<void, Error> show_window(WindowId id) = 0;
  virtual Result<void, Error> set_window_position(WindowId id, PhysicalPosition position) = 0;
  virtual Result<void, Error> set_window_size(WindowId id, PhysicalSize size) = 0;
  virtual Result<void, Error> set_window_fullscreen(WindowId id, bool on) = 0;
  // The core has already unregistered the window; the backend removes it and
  // reports no "destroyed" event for it.
  virtual Result<void, Error> destroy_window(WindowId id) = 0;
  // What the window is now; a backend that keeps no window state says so.
  virtual Result<WindowState, Error> window_state(WindowId id) {
    (void)id;
    return err(Error{"the " + std::string(name()) + " shell keeps no window state"});
  }
  // The source used until App::set_monitor_source replaces it.
  virtual std::shared_ptr<MonitorSource> monitor_source() = 0;
};

}  // namespace platform::shell
