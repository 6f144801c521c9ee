#pragma once
// One shell window on the GTK side: a GtkWindow holding a WebKitWebView, its bridge secret and
// the page generation that replies are matched against. UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/shell/error.hpp"
#include "platform/shell/geometry.hpp"
#include "platform/shell/monitor.hpp"
#include "platform/shell/window.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace platform::shell::gtk {

class GtkBackend;

class NativeWindow {
 public:
  static Result<std::unique_ptr<NativeWindow>, Error> create(GtkBackend& backend, WebKitWebContext* context,
                                                             WindowId id, const WindowSettings& settings);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  WindowId id() const { return id_; }
  const std::string& label() const { return label_; }
  GtkWidget* widget() const { return window_; }
  // Advances whenever a new document commits; replies of an older one are dropped.
  std::uint64_t generation() const { return generation_; }

  void show();
  void move_to(PhysicalPosition position);
  void resize_to(PhysicalSize size);
  // Full screen as the program asked for it; the window manager is asked too unless
  // `ask_window_manager` is off (a fake monitor list it knows nothing of).
  void set_fullscreen(bool on, bool ask_window_manager = true);
  // Undecorated, at this place and size (physical pixels).
  void cover(PhysicalPosition position, PhysicalSize size);
  // Where the window is, or has been asked to go while it is not on screen.
  PhysicalRect frame() const;
  // What the page's window queries read.
  WindowState state() const;
  // Removes the native window without reporting it.
  void destroy();

  // Runs a script in the top frame when the current document is one of the application's pages.
  void run_script(const std::string& script);
  void reply(std::uint64_t generation, std::uint64_t call, bool ok, const std::string& json);

 private:
  NativeWindow(GtkBackend& backend, WindowId id, std::string label);
  int scale() const;
  void on_message(std::string_view text);

  static void on_script_message(WebKitUserContentManager*, void* result, void* self);
  static void on_load_changed(WebKitWebView*, int event, void* self);
  static void on_active(GtkWidget*, void* pspec, void* self);
  static void on_destroy(GtkWidget*, void* self);
  static int on_state(GtkWidget*, void* event, void* self);

  GtkBackend& backend_;
  WindowId id_;
  std::string label_;
  std::string secret_;
  std::uint64_t generation_ = 0;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool active_ = false;
  bool fullscreen_ = false;  // asked for, until the window manager reports it left
  bool removing_ = false;  // destroy() in progress: no event for it
};

}  // namespace platform::shell::gtk
