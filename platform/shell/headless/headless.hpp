#pragma once
// The headless shell: windows are records without a page. Events go to native
// listeners and to an observer (the command-line driver prints them); page
// requests come from send(); the monitors are the list it was made with (none by
// default), and a window is on the monitor that holds its centre.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/backend.hpp"
#include "platform/shell/invoke.hpp"

namespace platform::shell::headless {

// What the headless shell knows of one of its windows.
struct HeadlessWindow {
  WindowSettings settings;
  PhysicalRect frame;  // a window the settings do not place starts on the primary monitor
  bool visible = false;
  bool fullscreen = false;
  // The window that last took focus as it was built or shown: there is no user to move it.
  bool focused = false;
};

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
  // shell there. Thread-safe; before run() it waits for the loop. Once the loop
  // runs, a request that needs no UI thread goes to the shell from the calling
  // thread (App::handle_invoke_off_ui) when every request sent before it has been
  // handed over, so requests still start in the order they were sent.
  // `url` is the calling page's ("" for a native caller).
  void send(std::string command, std::string args_text, Reply reply, std::string window = "", std::string url = "");
  // The same with the command's name and arguments as one Args (which may come parsed).
  void send(Args args, Reply reply, std::string window = "", std::string url = "");
  // A custom-scheme request, as a web view makes one: handed to the shell on the UI thread,
  // and `done` runs on the UI thread with the answer whenever the handler gives it (never,
  // once the loop has ended).
  void request_scheme(std::string scheme, SchemeRequest request, std::function<void(SchemeResponse)> done);

  // The window's record while it exists. Thread-safe.
  std::optional<HeadlessWindow> window(WindowId id) const;

  std::string_view name() const override { return "headless"; }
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
  // From the record: no frame, so inner and outer are the same.
  Result<WindowState, Error> window_state(WindowId) override;
  std::shared_ptr<MonitorSource> monitor_source() override { return monitors_; }

 private:
  template <class F>
  Result<void, Error> change(WindowId id, F f);
  // Under windows_mu_.
  void take_focus(WindowId id);

  WeakApp app_;
  std::vector<Monitor> monitor_list_;
  std::shared_ptr<MonitorSource> monitors_;
  mutable std::mutex windows_mu_;
  std::map<WindowId, HeadlessWindow> windows_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quitting_ = false;
  bool running_ = false;  // run() has begun: the build is done
  bool ended_ = false;
  std::size_t requests_queued_ = 0;  // sent, posted, not yet handed to the shell
  int code_ = 0;
  std::uint64_t next_call_ = 1;
  std::mutex observer_mu_;
  EventObserver observer_;
};

}  // namespace platform::shell::headless
