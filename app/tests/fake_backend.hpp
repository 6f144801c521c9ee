/*
 * Gives tests a windowing backend they can steer and inspect, and a collector for command replies.
 * Calls that would reach a real window system only append a line to `ops` and update `open`, or
 * fail when their switch is set. Posted work waits in a queue until the test calls drain() or
 * run(), so the test decides when it happens. Answer is independent of the backend: its reply may
 * come from another thread, and wait() blocks until it does.
 */
#pragma once
// A backend with windows for tests, run on the test thread: posted work waits
// until drain(); windows are records; monitors come from a scripted source.
#include <condition_variable>
#include <deque>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/backend.hpp"

namespace app_test {

using namespace platform::shell;
using platform::Result;

class ScriptedMonitors : public MonitorSource {
 public:
  std::vector<Monitor> list;
  std::optional<Monitor> primary_monitor;
  // A window without an entry here has no current monitor, which of_window() reports as an empty
  // value; an error comes only from fail_current.
  std::map<WindowId, Monitor> window_on;
  bool fail_list = false;
  bool fail_current = false;

  Result<std::vector<Monitor>, Error> available() override {
    if (fail_list) return platform::err(Error{"monitor list unavailable"});
    return list;
  }
  Result<std::optional<Monitor>, Error> primary() override { return primary_monitor; }
  Result<std::optional<Monitor>, Error> of_window(WindowId id) override {
    if (fail_current) return platform::err(Error{"no current monitor"});
    auto it = window_on.find(id);
    if (it == window_on.end()) return std::optional<Monitor>{};
    return std::optional<Monitor>(it->second);
  }
};

class FakeBackend : public Backend {
 public:
  std::shared_ptr<ScriptedMonitors> monitors = std::make_shared<ScriptedMonitors>();
  std::map<WindowId, WindowSettings> open;
  std::vector<std::string> plugin_names;
  std::vector<std::string> scheme_names;
  // Target and event name only; the payload is not kept.
  std::vector<std::pair<std::optional<std::string>, std::string>> events;
  // Weak, so the backend does not keep the application alive; on_run gets whatever lock() yields.
  WeakApp app;
  int run_code = 0;
  // Window requests in the order they came: "create 3", "position 3 1920,0", "size 3 1920x1080",
  // "fullscreen 3", "show 3", "destroy 3".
  std::vector<std::string> ops;
  // Requests that fail with "refused".
  bool fail_create = false, fail_show = false, fail_fullscreen = false, fail_destroy = false;

  std::string_view name() const override { return "fake"; }
  Result<void, Error> build(const App& a, const Assembly& assembly) override {
    app = a;
    // Plugin names are appended while schemes are replaced, so a second build() on the same
    // backend would add to the first list.
    for (const auto& p : assembly.plugins) plugin_names.push_back(p.name);
    scheme_names = assembly.schemes;
    return {};
  }
  std::function<void(const App&)> on_run;  // inspects the running application

  // There is no event loop: the queue is emptied once, on_run is called, and the code is returned.
  // Work that on_run posts stays queued until the next drain().
  int run() override {
    drain();
    if (on_run) on_run(app.lock());
    return run_code;
  }
  // Only stores the code that run() will return; it stops nothing.
  void quit(int code) override { run_code = code; }
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    return true;
  }
  // Runs posted work, including work posted meanwhile.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        // The lock covers only taking the item and is released before fn() runs. The mutex is not
        // recursive, so posted work that calls post() or delivers an event would otherwise
        // deadlock.
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  void deliver_event(const std::optional<std::string>& target, const std::string& event, const JsonText&) override {
    std::lock_guard lock(mu_);
    events.emplace_back(target, event);
  }
  Result<void, Error> create_window(WindowId id, const WindowSettings& s) override {
    // The switch is checked before anything is recorded, so a refused request leaves no trace in
    // `ops` or `open`.
    if (fail_create) return refused();
    ops.push_back("create " + std::to_string(id));
    open[id] = s;
    return {};
  }
  Result<void, Error> show_window(WindowId id) override {
    if (fail_show) return refused();
    ops.push_back("show " + std::to_string(id));
    return {};
  }
  Result<void, Error> set_window_position(WindowId id, PhysicalPosition p) override {
    ops.push_back("position " + std::to_string(id) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    return {};
  }
  Result<void, Error> set_window_size(WindowId id, PhysicalSize s) override {
    ops.push_back("size " + std::to_string(id) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
    return {};
  }
  Result<void, Error> set_window_fullscreen(WindowId id, bool on) override {
    if (fail_fullscreen) return refused();
    // Leaving fullscreen is recorded as "windowed 3".
    ops.push_back(std::string(on ? "fullscreen " : "windowed ") + std::to_string(id));
    return {};
  }
  Result<void, Error> destroy_window(WindowId id) override {
    if (fail_destroy) return refused();
    ops.push_back("destroy " + std::to_string(id));
    open.erase(id);
    return {};
  }
  std::shared_ptr<MonitorSource> monitor_source() override { return monitors; }

 private:
  static Result<void, Error> refused() { return platform::err(Error{"refused"}); }
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

inline WindowSettings window_settings(std::string label) {
  WindowSettings s;
  s.label = std::move(label);
  s.url = "index.html";
  return s;
}

// Collects one reply.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  bool ok = false;
  std::string value;
  std::thread::id thread;

  Reply reply() {
    // Captures `this`, so the Answer must outlive the reply. Further answers raise the count and
    // overwrite the rest, which lets tests detect a double reply.
    return Reply([this](bool is_ok, JsonText v) {
      std::lock_guard lock(mu);
      ++count;
      ok = is_ok;
      value = std::move(v).text();
      thread = std::this_thread::get_id();
      // Notifies while holding the lock, so a waiter cannot return and destroy the Answer before
      // this call is finished with it.
      cv.notify_all();
    });
  }
  void wait() {
    std::unique_lock lock(mu);
    // The predicate covers an answer that came before wait() as well as spurious wake-ups.
    cv.wait(lock, [&] { return count > 0; });
  }
};

}  // namespace app_test
