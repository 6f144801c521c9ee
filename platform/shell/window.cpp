/*
 * Implements Window as a light handle: an id, a label and a shared core, with no window state of
 * its own. Operations are carried to the UI thread by the core, look the id up again there, and
 * only then call the backend or the monitor list, so a handle kept past its window's end gets a
 * "not found" error. destroy takes the id out of the core's register, after which every copy of
 * the handle fails that lookup.
 */
#include "platform/shell/window.hpp"

#include "platform/shell/app.hpp"
#include "platform/shell/core.hpp"

namespace platform::shell {

std::string_view WindowEvent::name() const {
  switch (kind) {
    case WindowEventKind::Destroyed: return "destroyed";
    case WindowEventKind::Focused: return "focus-in";
    case WindowEventKind::Unfocused: return "focus-out";
  }
  // Reached only for a value outside the three kinds; the switch has no default.
  return "";
}

namespace {

Error gone(const std::string& label) { return Error{"window `" + label + "` not found"}; }

// Runs a backend operation on the UI thread for a window that still exists.
template <class R, class Op>
R window_op(const std::shared_ptr<detail::Core>& core, WindowId id, const std::string& label, Op op) {
  // The lookup and the operation share one UI-thread call. destroy unregisters there too, so it
  // cannot slip in between them. Everything is captured by value, so the closure does not depend
  // on the Window object.
  return core->on_ui<R>([core, id, label, op]() -> R {
    if (!core->label_of(id)) return err(gone(label));
    return op(*core, id);
  });
}

}  // namespace

App Window::app() const { return core_->app(); }

// Reads the register directly, without a trip to the UI thread, so the answer may be out of date
// by the time the caller acts on it.
bool Window::exists() const { return core_->label_of(id_).has_value(); }

Result<void, Error> Window::show() const {
  return window_op<Result<void, Error>>(core_, id_, label_,
                                        [](detail::Core& c, WindowId id) { return c.backend->show_window(id); });
}

Result<void, Error> Window::set_position(PhysicalPosition position) const {
  return window_op<Result<void, Error>>(core_, id_, label_, [position](detail::Core& c, WindowId id) {
    return c.backend->set_window_position(id, position);
  });
}

Result<void, Error> Window::set_size(PhysicalSize size) const {
  return window_op<Result<void, Error>>(
      core_, id_, label_, [size](detail::Core& c, WindowId id) { return c.backend->set_window_size(id, size); });
}

Result<void, Error> Window::set_fullscreen(bool on) const {
  return window_op<Result<void, Error>>(
      core_, id_, label_, [on](detail::Core& c, WindowId id) { return c.backend->set_window_fullscreen(id, on); });
}

// Does not use window_op because unregister is itself the existence check: a second destroy finds
// nothing to remove and returns the error.
Result<void, Error> Window::destroy() const {
  auto core = core_;
  auto id = id_;
  auto label = label_;
  return core->on_ui<Result<void, Error>>([core, id, label]() -> Result<void, Error> {
    if (!core->unregister(id)) return err(gone(label));
    // The window is already unregistered here, so other handles see it as gone even if the backend
    // reports a failure. That result is kept and returned after the notification.
    auto removed = core->backend->destroy_window(id);
    // The label is passed along because the core can no longer look it up from the id.
    core->notify_window(id, label, WindowEventKind::Destroyed);
    return removed;
  });
}

Result<WindowState, Error> Window::state() const {
  return window_op<Result<WindowState, Error>>(
      core_, id_, label_, [](detail::Core& c, WindowId id) { return c.backend->window_state(id); });
}

Result<std::optional<Monitor>, Error> Window::current_monitor() const {
  using R = Result<std::optional<Monitor>, Error>;
  return window_op<R>(core_, id_, label_, [](detail::Core& c, WindowId id) { return c.monitors()->of_window(id); });
}

// The id is not needed for the answer, but a destroyed window still gets the error, as with the
// other calls.
Result<std::optional<Monitor>, Error> Window::primary_monitor() const {
  using R = Result<std::optional<Monitor>, Error>;
  return window_op<R>(core_, id_, label_, [](detail::Core& c, WindowId) { return c.monitors()->primary(); });
}

Result<std::vector<Monitor>, Error> Window::available_monitors() const {
  using R = Result<std::vector<Monitor>, Error>;
  return window_op<R>(core_, id_, label_, [](detail::Core& c, WindowId) { return c.monitors()->available(); });
}

}  // namespace platform::shell
