/*
 * Runs the shell's windows on one GTK main loop and brings work from other threads onto it. post
 * queues functions under mu_ and a single idle source runs them through drain; event delivery,
 * quitting and the release of closed windows all take this path. build has to succeed before
 * windows are created, because it makes the web context and the monitor source. mu_ does not guard
 * windows_, which therefore belongs to the UI thread.
 */
#include "platform/shell/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/gtk/bridge_protocol.hpp"
#include "platform/shell/gtk/gdk_monitors.hpp"
#include "platform/shell/gtk/native_window.hpp"
#include "platform/shell/gtk/uri_schemes.hpp"

namespace platform::shell::gtk {
namespace {

Error no_window(WindowId id) { return Error{"no native window " + std::to_string(id)}; }

// "http://localhost:3000/" -> "http://localhost:3000"
std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  // The search starts behind "://" so that the scheme's own slashes are not taken for the path.
  // With no path, substr runs to the end.
  auto path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

// The character after the origin must be a slash, otherwise an origin on port 3000 would also
// accept a page on port 30001.
bool within(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

void set_default_icon(const Icon& icon) {
  if (!icon.rgba || icon.width <= 0 || icon.height <= 0) return;
  // The pixels are wrapped, not copied, so `rgba` must stay valid and unchanged while GTK holds
  // the icon. The unrefs give up only this function's own references.
  GBytes* bytes = g_bytes_new_static(icon.rgba, static_cast<gsize>(icon.width) * icon.height * 4);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

GtkBackend::GtkBackend(GtkOptions options) : options_(std::move(options)) {
  if (options_.assets) {
    // The server keeps a reference to the embedded files, so they must outlive this backend.
    assets_ = std::make_unique<AssetServer>(*options_.assets, options_.content_security_policy,
                                            options_.nonce_markers);
  }
}

GtkBackend::~GtkBackend() {
  std::lock_guard lock(mu_);
  ended_ = true;
  // A pending idle source holds a bare pointer to this object and would run drain on it after its
  // end.
  if (scheduled_) g_source_remove(scheduled_);
  scheduled_ = 0;
}

Result<void, Error> GtkBackend::build(const App& app, const Assembly& assembly) {
  app_ = app;
  if (!assets_ && !options_.dev_url) return err(Error{"the gtk shell has no pages to show"});
  if (options_.app_scheme.empty() || !valid(options_.bridge))
    return err(Error{"the gtk shell needs the application's scheme and bridge names"});
  if (!gtk_init_check(nullptr, nullptr)) return err(Error{"cannot open the display"});
  if (!assembly.context.product_name.empty()) g_set_application_name(assembly.context.product_name.c_str());
  set_default_icon(options_.default_icon);

  WebKitWebContext* context = webkit_web_context_new();
  web_context_ = context;
  register_app_scheme(context, *this);
  for (const auto& scheme : assembly.schemes) {
    if (scheme == options_.app_scheme) return err(Error{"the scheme `" + scheme + "` is the shell's own"});
    register_shell_scheme(context, *this, scheme);
  }
  if (options_.monitors) {
    // Both kinds of source reach back into this backend without owning it, so a source obtained
    // from monitor_source must not be queried once the backend is gone.
    monitors_ = std::make_shared<PlacedMonitors>(*options_.monitors, [this](WindowId id) -> std::optional<PhysicalRect> {
      NativeWindow* w = find(id);
      if (!w) return std::nullopt;
      return w->frame();
    });
  } else {
    monitors_ = std::make_shared<GdkMonitors>(*this);
  }
  return {};
}

int GtkBackend::run() {
  gtk_main();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    // Swapped out here, the functions are destroyed only when run returns, with mu_ released, so a
    // captured object whose destructor calls post does not lock it twice.
    dropped.swap(queue_);
    // A pending drain must not outlive the loop: the main context outlives this backend.
    if (scheduled_) g_source_remove(scheduled_);
    scheduled_ = 0;
  }
  return code_;
}

void GtkBackend::quit(int code) {
  // Posting sets code_ on the UI thread, whichever thread calls. The level check avoids
  // gtk_main_quit when no loop is running.
  post([this, code] {
    code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

bool GtkBackend::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (ended_) return false;
  queue_.push_back(std::move(fn));
  // One source serves the whole queue, so only the first post after a drain adds one. Its priority
  // is that of ordinary events, ahead of GLib's usual idle work.
  if (!scheduled_) {
    scheduled_ = g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&GtkBackend::drain), this, nullptr);
  }
  return true;
}

int GtkBackend::drain(void* self) {
  auto* b = static_cast<GtkBackend*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(b->mu_);
    // The batch runs without the lock, so a function may call post itself. Since scheduled_ is
    // cleared in the same locked step, such a call adds a new source and its work waits for a
    // later drain.
    batch.swap(b->queue_);
    b->scheduled_ = 0;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

void GtkBackend::deliver_event(const std::optional<std::string>& target, const std::string& event,
                               const JsonText& payload) {
  std::string script = event_script(options_.bridge, event, payload.text());
  // Windows are matched when the function runs, not when the event is sent, so one closed in
  // between is passed over.
  post([this, target, script = std::move(script)] {
    for (auto& [id, w] : windows_) {
      if (!target || w->label() == *target) w->run_script(script);
    }
  });
}

Result<void, Error> GtkBackend::create_window(WindowId id, const WindowSettings& settings) {
  if (!web_context_) return err(Error{"the gtk shell is not built"});
  auto made = NativeWindow::create(*this, static_cast<WebKitWebContext*>(web_context_), id, settings);
  if (!made) return err(made.error());
  windows_[id] = std::move(made).value();
  return {};
}

NativeWindow* GtkBackend::find(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<void, Error> GtkBackend::show_window(WindowId id) {
  NativeWindow* w = find(id);
  if (!w) return err(no_window(id));
  w->show();
  return {};
}

Result<void, Error> GtkBackend::set_window_position(WindowId id, PhysicalPosition position) {
  NativeWindow* w = find(id);
  if (!w) return err(no_window(id));
  w->move_to(position);
  return {};
}

Result<void, Error> GtkBackend::set_window_size(WindowId id, PhysicalSize size) {
  NativeWindow* w = find(id);
  if (!w) return err(no_window(id));
  w->resize_to(size);
  return {};
}

Result<void, Error> GtkBackend::set_window_fullscreen(WindowId id, bool on) {
  NativeWindow* w = find(id);
  if (!w) return err(no_window(id));
  if (!on) {
    w->set_fullscreen(false);
    return {};
  }
  // Full screen without the window manager's help: no frame, and the window covers its
  // monitor. A window manager that honours the request is asked as well, on GDK's monitors.
  auto monitor = monitors_->of_window(id);
  if (!monitor) return err(monitor.error());
  if (!*monitor) return err(Error{"the window is on no monitor"});
  w->cover((*monitor)->position, (*monitor)->size);
  w->set_fullscreen(true, !options_.monitors);
  return {};
}

Result<WindowState, Error> GtkBackend::window_state(WindowId id) {
  NativeWindow* w = find(id);
  if (!w) return err(no_window(id));
  return w->state();
}

Result<void, Error> GtkBackend::destroy_window(WindowId id) {
  NativeWindow* w = find(id);
  if (!w) return err(no_window(id));
  w->destroy();  // ends in window_gone, which drops it
  // Has no effect when window_gone has already removed the entry.
  windows_.erase(id);
  return {};
}

void GtkBackend::window_gone(WindowId id, bool report) {
  auto it = windows_.find(id);
  // A repeated call for a window already removed ends here, so its end is reported once.
  if (it == windows_.end()) return;
  // Dropped after the signal that brought us here has finished with it.
  std::shared_ptr<NativeWindow> gone(std::move(it->second));
  windows_.erase(it);
  // The empty function exists for its capture, which keeps the window alive until the queue
  // reaches it. std::function needs a copyable callable, hence the shared_ptr.
  post([gone] {});
  if (App app = app_.lock(); report && app) app.handle_window_event(id, WindowEventKind::Destroyed);
  // Like any desktop program: the last window closed ends the program.
  post([this] {
    // Tested after the Destroyed handler has returned, so a window opened by that handler keeps
    // the program running.
    if (windows_.empty()) quit(0);
  });
}

std::shared_ptr<MonitorSource> GtkBackend::monitor_source() { return monitors_; }

// A full URL comes back unchanged, without page_query. Otherwise leading slashes are dropped, so
// "/a" and "a" give the same page under the dev URL or the app's origin.
std::string GtkBackend::page_url(const std::string& url) const {
  std::string out;
  if (url.find("://") != std::string::npos) return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (options_.dev_url) {
    out = *options_.dev_url;
    if (!out.empty() && out.back() != '/') out += '/';
    out += path;
  } else {
    out = app_origin() + "/" + path;
  }
  std::string query = options_.page_query;
  // "a?x=1" with "?y=2" becomes "a?x=1&y=2"; a second '?' would become part of the value of x.
  if (!query.empty() && query.front() == '?' && out.find('?') != std::string::npos) query.front() = '&';
  return out + query;
}

// Only one origin counts at a time: with dev_url set, pages under the embedded origin are not the
// application's.
bool GtkBackend::is_app_page(std::string_view uri) const {
  if (options_.dev_url) return within(uri, origin_of(*options_.dev_url));
  return within(uri, app_origin());
}

std::vector<std::string> GtkBackend::app_page_patterns() const {
  if (options_.dev_url) return {origin_of(*options_.dev_url) + "/*"};
  return {app_origin() + "/*"};
}

}  // namespace platform::shell::gtk
