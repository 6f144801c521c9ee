/*
 * Runs the shell without a display: windows are map entries, and a queue drained by run() serves
 * as the UI thread. send() either hands a request to the shell on the calling thread or posts it
 * to that queue, while request_scheme() always posts. mu_ guards the queue, the loop flags and the
 * request count, windows_mu_ the window records, observer_mu_ the observer. build() has to store
 * the app before run() begins, because both request paths reach the shell through app_.
 */
#include "platform/shell/headless/headless.hpp"

#include <algorithm>
#include <cmath>

namespace platform::shell::headless {

namespace {

Error no_window(WindowId id) { return Error{"no headless window " + std::to_string(id)}; }

// Clamped at zero because converting a negative double to an unsigned type is undefined; 800 at
// scale 1.5 gives 1200.
std::uint32_t scaled(double logical, double scale) {
  return static_cast<std::uint32_t>(std::max(0.0, std::round(logical * scale)));
}

// Logical settings to a physical frame, at the scale of the monitor they fall on.
PhysicalRect frame_of(const WindowSettings& s, const std::vector<Monitor>& monitors) {
  const Monitor* on = monitors.empty() ? nullptr : &monitors.front();
  if (s.position) {
    // A given position has to lie on a monitor to take its scale; off every monitor the scale is
    // 1.0, not the first monitor's.
    on = nullptr;
    for (const auto& m : monitors) {
      // Monitor places are physical and the settings logical, so each monitor is divided by its
      // own scale: x 3840, width 3840 at scale 2 covers logical 1920 up to but not including 3840.
      // Where such ranges overlap, the first monitor in the list wins.
      double x = m.position.x / m.scale_factor, y = m.position.y / m.scale_factor;
      if (s.position->x >= x && s.position->x < x + m.size.width / m.scale_factor && s.position->y >= y &&
          s.position->y < y + m.size.height / m.scale_factor) {
        on = &m;
        break;
      }
    }
  }
  double scale = on ? on->scale_factor : 1.0;
  PhysicalRect r;
  if (s.position) {
    r.position = {static_cast<std::int32_t>(std::lround(s.position->x * scale)),
                  static_cast<std::int32_t>(std::lround(s.position->y * scale))};
  } else if (on) {
    r.position = on->position;
  }
  LogicalSize size = s.inner_size.value_or(LogicalSize{800, 600});
  r.size = {scaled(size.width, scale), scaled(size.height, scale)};
  return r;
}

}  // namespace

// monitor_list_ is declared before monitors_, so it is already filled when PlacedMonitors copies
// it. The callback captures this and locks windows_mu_ through window(), so of_window() must be
// called while the backend lives and without that lock held.
HeadlessBackend::HeadlessBackend(std::vector<Monitor> monitors)
    : monitor_list_(std::move(monitors)),
      monitors_(std::make_shared<PlacedMonitors>(monitor_list_, [this](WindowId id) -> std::optional<PhysicalRect> {
        auto w = window(id);
        if (!w) return std::nullopt;
        return w->frame;
      })) {}

std::optional<HeadlessWindow> HeadlessBackend::window(WindowId id) const {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void HeadlessBackend::set_event_observer(EventObserver observer) {
  std::lock_guard lock(observer_mu_);
  observer_ = std::move(observer);
}

void HeadlessBackend::send(std::string command, std::string args_text, Reply reply, std::string window,
                           std::string url) {
  send(Args(std::move(command), std::move(args_text)), std::move(reply), std::move(window), std::move(url));
}

void HeadlessBackend::send(Args args, Reply reply, std::string window, std::string url) {
  std::uint64_t id;
  App direct;
  {
    std::lock_guard lock(mu_);
    id = next_call_++;
    // app_ was set by the build, before run() began on this lock.
    if (running_ && !ended_ && requests_queued_ == 0) direct = app_.lock();
  }
  // std::function needs a copyable callable; the request travels in one shared box.
  auto request = std::make_shared<Invoke>(id, std::move(args), std::move(window), direct, std::move(reply));
  request->url = std::move(url);
  // True means the shell has taken the request. On false the same box is posted below, so the
  // refused call must leave the request whole.
  if (direct && direct.handle_invoke_off_ui(*request)) return;
  {
    std::lock_guard lock(mu_);
    // Counted before post(), or the job could run first and take the unsigned count below zero.
    ++requests_queued_;
  }
  // After the loop has ended post() drops the job, and the Reply inside the box answers its error
  // as the box is destroyed.
  post([this, request] {
    {
      std::lock_guard lock(mu_);
      --requests_queued_;  // handed over now: a later request may start beside it
    }
    App app = app_.lock();
    if (!app) return;  // the request's Reply answers as it goes
    // The box may have been made with an empty app, when the direct path was not open, so it is
    // filled in here.
    request->app = app;
    app.handle_invoke(std::move(*request));
  });
}

void HeadlessBackend::request_scheme(std::string scheme, SchemeRequest request,
                                     std::function<void(SchemeResponse)> done) {
  auto box = std::make_shared<SchemeRequest>(std::move(request));
  post([this, scheme = std::move(scheme), box, done = std::move(done)] {
    App app = app_.lock();
    if (!app) {
      done(SchemeResponse{503, {}, {}});  // as the window shell answers
      return;
    }
    // The responder holds the app weakly, so a handler that keeps it for long does not keep the
    // app alive. The answer is posted back because the handler may give it on another thread; with
    // the app gone it is dropped.
    WeakApp weak = app;
    app.handle_scheme(scheme, std::move(*box), SchemeResponder([weak, done](SchemeResponse r) {
      if (App a = weak.lock()) a.post([done, r = std::move(r)] { done(r); });
    }));
  });
}

Result<void, Error> HeadlessBackend::build(const App& app, const Assembly&) {
  app_ = app;
  return {};
}

int HeadlessBackend::run() {
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || quitting_; });
      // Quitting does not cut the queue short: jobs already posted, and those they post in turn,
      // run first. ended_ is set under the same lock that found the queue empty, so a job is
      // either run or refused by post(), never accepted and lost.
      if (queue_.empty()) {
        ended_ = true;
        return code_;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without mu_, so a job may itself call post(), send() or quit(), which lock it.
    job();
  }
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(mu_);
  // The first code stands: quit(3) followed by quit(0) makes run() return 3.
  if (!quitting_) code_ = code;
  quitting_ = true;
  cv_.notify_all();
}

bool HeadlessBackend::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (ended_) return false;
  queue_.push_back(std::move(fn));
  cv_.notify_all();
  return true;
}

void HeadlessBackend::deliver_event(const std::optional<std::string>& target, const std::string& event,
                                    const JsonText& payload) {
  // Held during the call to keep events in order, so an observer must not emit or replace the
  // observer itself: the mutex is not recursive.
  std::lock_guard lock(observer_mu_);
  if (observer_) observer_(EmittedEvent{target, event, payload});
}

Result<void, Error> HeadlessBackend::create_window(WindowId id, const WindowSettings& settings) {
  std::lock_guard lock(windows_mu_);
  // The record goes in before take_focus(), which looks the id up. An id already in the map has
  // its record replaced.
  windows_[id] = HeadlessWindow{settings, frame_of(settings, monitor_list_), settings.visible, false, false};
  if (settings.visible && settings.focused) take_focus(id);
  return {};
}

// Sets the flag on one window and clears it on the others in a single pass, so at most one has
// focus. An unknown or unfocusable window leaves the focus where it was.
void HeadlessBackend::take_focus(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.settings.focusable) return;
  for (auto& [other, w] : windows_) w.focused = other == id;
}

Result<WindowState, Error> HeadlessBackend::window_state(WindowId id) {
  // Works on a copy, so the fields agree with each other without holding the lock while they are
  // read.
  auto w = window(id);
  if (!w) return err(no_window(id));
  WindowState s;
  s.title = w->settings.title;
  s.inner_position = s.outer_position = w->frame.position;
  s.inner_size = s.outer_size = w->frame.size;
  s.decorated = w->settings.decorations;
  s.resizable = s.maximizable = w->settings.resizable;
  s.focused = w->focused;
  s.fullscreen = w->fullscreen;
  s.visible = w->visible;
  return s;
}

// Runs f on the record with windows_mu_ held, so f must not call window() or anything else that
// takes that lock.
template <class F>
Result<void, Error> HeadlessBackend::change(WindowId id, F f) {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return err(no_window(id));
  f(it->second);
  return {};
}

Result<void, Error> HeadlessBackend::show_window(WindowId id) {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return err(no_window(id));
  // Focus moves only on the step from hidden to visible; showing a visible window again takes
  // nothing from the focused one.
  if (!it->second.visible && it->second.settings.focused) take_focus(id);
  it->second.visible = true;
  return {};
}
Result<void, Error> HeadlessBackend::set_window_position(WindowId id, PhysicalPosition position) {
  return change(id, [position](HeadlessWindow& w) { w.frame.position = position; });
}
Result<void, Error> HeadlessBackend::set_window_size(WindowId id, PhysicalSize size) {
  return change(id, [size](HeadlessWindow& w) { w.frame.size = size; });
}
Result<void, Error> HeadlessBackend::set_window_fullscreen(WindowId id, bool on) {
  // As a desktop without a window manager would: the frame becomes the monitor's.
  auto monitor = monitors_->of_window(id);
  // The monitor is looked up before change(), because of_window() takes windows_mu_ through
  // window() and would deadlock inside the callback. With no monitor under the window only the
  // flag changes.
  return change(id, [&](HeadlessWindow& w) {
    w.fullscreen = on;
    if (on && monitor && *monitor) w.frame = {(*monitor)->position, (*monitor)->size};
  });
}
Result<void, Error> HeadlessBackend::destroy_window(WindowId id) {
  std::lock_guard lock(windows_mu_);
  if (windows_.erase(id) == 0) return err(no_window(id));
  return {};
}

}  // namespace platform::shell::headless
