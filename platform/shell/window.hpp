#pragma once
// Windows: the settings a window is built from, its events, and the handle the
// system's code holds. A handle stays valid after its window is gone; its
// operations then fail.
#include <memory>
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/shell/error.hpp"
#include "platform/shell/geometry.hpp"
#include "platform/shell/monitor.hpp"

namespace platform::shell {

class App;
namespace detail {
class Core;
}

// Backends may grow this with settings of their own; the defaults are the shell's.
struct WindowSettings {
  std::string label;
  // A page of the embedded web application ("index.html", "customer-display")
  // or an absolute URL.
  std::string url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalPosition> position;  // none: the shell places the window
  bool decorations = true;
  bool resizable = true;
  bool focused = true;          // takes focus when created
  bool webview_focused = true;  // its web view takes focus when created
  bool focusable = true;        // can take focus at all
  bool visible = true;
  std::optional<Rgba> background;  // window and web view
  // False keeps the page's timers and rendering at full rate while the window is hidden.
  bool background_throttling = true;
};

// What a window is now, as the page's window queries read it. Places and sizes are in
// physical pixels; "outer" includes the frame the window manager draws, "inner" is the page.
struct WindowState {
  std::string title;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  bool always_on_top = false;
  bool closable = true;
  bool decorated = true;
  bool enabled = true;
  bool focused = false;
  bool fullscreen = false;
  bool maximizable = true;
  bool maximized = false;
  bool minimizable = true;
  bool minimized = false;
  bool resizable = true;
  bool visible = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

enum class WindowEventKind { Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind;
  // "destroyed", "focus-in", "focus-out"
  std::string_view name() const;
};

class Window {
 public:
  const std::string& label() const { return label_; }
  WindowId id() const { return id_; }
  App app() const;

  // False once the window has been destroyed.
  bool exists() const;

  // Placement is in physical pixels. Each call is carried out on the UI thread
  // and waits for it.
  Result<void, Error> show() const;
  Result<void, Error> set_position(PhysicalPosition position) const;
  Result<void, Error> set_size(PhysicalSize size) const;
  Result<void, Error> set_fullscreen(bool on) const;
  // Unregisters the label at once (a new window may take it straight away),
  // then removes the native window.
  Result<void, Error> destroy() const;

  Result<WindowState, Error> state() const;
  Result<std::optional<Monitor>, Error> current_monitor() const;
  Result<std::optional<Monitor>, Error> primary_monitor() const;
  Result<std::vector<Monitor>, Error> available_monitors() const;

  friend bool operator==(const Window& a, const Window& b) { return a.id_ == b.id_; }

 private:
  friend class detail::Core;
  Window(std::shared_ptr<detail::Core> core, WindowId id, std::string label)
      : core_(std::move(core)), id_(id), label_(std::move(label)) {}
  std::shared_ptr<detail::Core> core_;
  WindowId id_ = 0;
  std::string label_;
};

}  // namespace platform::shell
