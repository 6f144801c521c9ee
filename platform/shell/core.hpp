#pragma once
// The shell's registries behind App, shared by every handle.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/backend.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/error.hpp"
#include "platform/shell/scope.hpp"

namespace platform::shell::detail {

inline constexpr std::string_view kStopped = "the window shell has stopped";

class Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(std::shared_ptr<Backend> b) : backend(std::move(b)) {}

  App app() { return App(shared_from_this()); }
  Window make_window(WindowId id, std::string label) { return Window(shared_from_this(), id, std::move(label)); }

  bool on_ui_thread() const {
    std::lock_guard lock(ui_mu);
    return ui_thread && *ui_thread == std::this_thread::get_id();
  }

  // Runs f on the UI thread (inline when already there) and waits for its result.
  template <class R, class F>
  R on_ui(F f) {
    if (on_ui_thread()) return f();
    auto slot = std::make_shared<Slot<R>>();
    auto job = std::make_shared<Job<R, F>>(std::move(f), slot);
    if (!backend->post([job] { job->run(); })) return err(Error{std::string(kStopped)});
    job.reset();
    return slot->take();
  }

  std::optional<std::string> label_of(WindowId id) const {
    std::lock_guard lock(win_mu);
    auto it = labels.find(id);
    if (it == labels.end()) return std::nullopt;
    return it->second;
  }
  // Removes the window from the registries; false when it was not there.
  bool unregister(WindowId id) {
    std::lock_guard lock(win_mu);
    auto it = labels.find(id);
    if (it == labels.end()) return false;
    by_label.erase(it->second);
    labels.erase(it);
    return true;
  }
  void notify_window(WindowId id, const std::string& label, WindowEventKind kind);
  void notify_listeners(const Event& event);
  std::shared_ptr<MonitorSource> monitors();

  std::shared_ptr<Backend> backend;

  mutable std::mutex ui_mu;
  std::optional<std::thread::id> ui_thread;

  mutable std::mutex state_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  // Written by the builder before the build, read-only afterwards.
  std::vector<Plugin> plugins;
  std::vector<std::string> scheme_names;
  std::map<std::string, AsyncSchemeHandler, std::less<>> schemes;
  WindowEventHandler window_handler;
  InvokeHandler invoke_handler;
  InvokeHandler invoke_handler_off_ui;
  SetupHook setup;
  Context context;
  bool built = false;
  // Filled by the build: the shell's own operations and the plugins', by key; the scopes' folders.
  std::map<std::string, Operation, std::less<>> operations;
  BaseDirs base_dirs;

  // Whether `url` is a page the application serves itself (a native caller has none).
  bool is_local(std::string_view url) const;

  mutable std::mutex listen_mu;
  ListenerId next_listener = 1;
  std::vector<std::pair<ListenerId, std::pair<std::string, EventHandler>>> listeners;

  mutable std::mutex win_mu;
  WindowId next_window = 1;
  std::map<std::string, WindowId, std::less<>> by_label;
  std::map<WindowId, std::string> labels;

  std::mutex monitor_mu;
  std::shared_ptr<MonitorSource> monitor_override;

 private:
  template <class R>
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> value;
    void set(R r) {
      std::lock_guard lock(m);
      if (value) return;
      value.emplace(std::move(r));
      cv.notify_all();
    }
    R take() {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return value.has_value(); });
      return std::move(*value);
    }
  };
  // Answers the waiter when the posted work is dropped without running.
  template <class R, class F>
  struct Job {
    Job(F fn, std::shared_ptr<Slot<R>> s) : f(std::move(fn)), slot(std::move(s)) {}
    ~Job() {
      if (!ran) slot->set(err(Error{std::string(kStopped)}));
    }
    void run() {
      ran = true;
      slot->set(f());
    }
    F f;
    std::shared_ptr<Slot<R>> slot;
    bool ran = false;
  };
};

}  // namespace platform::shell::detail
