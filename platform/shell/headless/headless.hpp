#pragma once
// The headless shell: no windows, no page. Events go to native listeners and to
// an observer (the command-line driver prints them); page requests come from
// send(); the monitors are the list it was made with (none by default).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/backend.hpp"
#include "platform/shell/invoke.hpp"

namespace platform::shell::headless {

// "not available in the headless shell"
inline constexpr std::string_view kNoWindows = "not available in the headless shell";

struct EmittedEvent {
  std::optional<std::string> target;  // none: every window
  std::string event;
  JsonText payload;
};

class HeadlessBackend : public Backend {
 public:
  // Called on the emitting thread, in emit order; must not block for long.
  using EventObserver = std::function<void(const EmittedEvent&)>;

  explicit HeadlessBackend(std::vector<Monitor> monitors = {});

  void set_event_observer(EventObserver observer);

  // A page request from `window`: posted to the UI thread and handed to the
  // shell there. Thread-safe; before run() it waits for the loop.
  void send(std::string command, std::string args_text, Reply reply, std::string window = "");
  // A custom-scheme request, as a web view makes one: handed to the shell on the UI thread,
  // and `done` runs on the UI thread with the answer whenever the handler gives it (never,
  // once the loop has ended).
  void request_scheme(std::string scheme, SchemeRequest request, std::function<void(SchemeResponse)> done);

  std::string_view name() const override { return "headless"; }
  bool has_windows() const override { return false; }
  Result<void, Error> build(const App& app, const Assembly& assembly) override;
  int run() override;
  void quit(int code) override;
  bool post(std::function<void()> fn) override;
  void deliver_event(const std::optional<std::string>& target, const std::string& event,
                     const JsonText& payload) override;

  Result<void, Error> create_window(WindowId, const WindowSettings&) override;
  Result<void, Error> show_window(WindowId) override;
  Result<void, Error> set_window_position(WindowId, PhysicalPosition) override;
  Result<void, Error> set_window_size(WindowId, PhysicalSize) override;
  Result<void, Error> set_window_fullscreen(WindowId, bool) override;
  Result<void, Error> destroy_window(WindowId) override;
  std::shared_ptr<MonitorSource> monitor_source() override { return monitors_; }

 private:
  WeakApp app_;
  std::shared_ptr<MonitorSource> monitors_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quitting_ = false;
  bool ended_ = false;
  int code_ = 0;
  std::uint64_t next_call_ = 1;
  std::mutex observer_mu_;
  EventObserver observer_;
};

}  // namespace platform::shell::headless
