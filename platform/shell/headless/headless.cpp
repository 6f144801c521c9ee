#include "platform/shell/headless/headless.hpp"

namespace platform::shell::headless {

namespace {

Error no_windows() { return Error{std::string(kNoWindows)}; }

}  // namespace

HeadlessBackend::HeadlessBackend(std::vector<Monitor> monitors)
    : monitors_(std::make_shared<FixedMonitors>(std::move(monitors))) {}

void HeadlessBackend::set_event_observer(EventObserver observer) {
  std::lock_guard lock(observer_mu_);
  observer_ = std::move(observer);
}

void HeadlessBackend::send(std::string command, std::string args_text, Reply reply, std::string window) {
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = next_call_++;
  }
  // std::function needs a copyable callable; the request travels in one shared box.
  auto request = std::make_shared<Invoke>(id, std::move(command), std::move(args_text), std::move(window), App{},
                                          std::move(reply));
  post([this, request] {
    App app = app_.lock();
    if (!app) return;  // the request's Reply answers as it goes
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
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || quitting_; });
      if (queue_.empty()) {
        ended_ = true;
        return code_;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(mu_);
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
  std::lock_guard lock(observer_mu_);
  if (observer_) observer_(EmittedEvent{target, event, payload});
}

Result<void, Error> HeadlessBackend::create_window(WindowId, const WindowSettings&) { return err(no_windows()); }
Result<void, Error> HeadlessBackend::show_window(WindowId) { return err(no_windows()); }
Result<void, Error> HeadlessBackend::set_window_position(WindowId, PhysicalPosition) { return err(no_windows()); }
Result<void, Error> HeadlessBackend::set_window_size(WindowId, PhysicalSize) { return err(no_windows()); }
Result<void, Error> HeadlessBackend::set_window_fullscreen(WindowId, bool) { return err(no_windows()); }
Result<void, Error> HeadlessBackend::destroy_window(WindowId) { return err(no_windows()); }

}  // namespace platform::shell::headless
