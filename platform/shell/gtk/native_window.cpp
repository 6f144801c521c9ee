/*
 * Builds and drives one GTK window with a web view inside, and carries messages between its page
 * and the application. `create` wires the signals before it starts the page load, handing each
 * handler the raw object pointer, so the destructor disconnects them before it releases anything.
 * Page text enters through `on_script_message`, is checked and parsed in `on_message`, and goes to
 * the application; an invoke's answer is posted back through the backend, finds the window by id
 * and ends in `run_script`. Once the native window is gone `window_` is null, which the geometry
 * and state methods check first. Sizes and positions cross the interface in physical pixels, while
 * GTK works in logical ones.
 */
#include "platform/shell/gtk/native_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/shell/gtk/bridge_protocol.hpp"
#include "platform/shell/gtk/gtk_backend.hpp"
#include "platform/shell/invoke.hpp"

namespace platform::shell::gtk {
namespace {

// The features behind WebKit's background throttling: timers slowed, animations and the web
// process suspended while the page is hidden.
constexpr const char* kThrottlingFeatures[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression",
};

// Features are matched by identifier text, so a name this WebKit does not list is passed over
// without an error. The list returned by WebKit belongs to the caller, hence the unref at the end.
void disable_throttling(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    for (const char* name : kThrottlingFeatures) {
      if (g_strcmp0(webkit_feature_get_identifier(f), name) == 0) {
        webkit_settings_set_feature_enabled(settings, f, FALSE);
      }
    }
  }
  webkit_feature_list_unref(all);
}

// The colour is set twice: on the web view, for what shows behind the page, and as CSS on the
// window around it. An alpha of 128 becomes 128 / 255, written as "0.5020".
void paint_background(GtkWidget* window, WebKitWebView* view, const Rgba& c) {
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  // CSS wants a '.' whatever the user's locale writes numbers with.
  char alpha[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(alpha, sizeof alpha, "%.4f", c.a / 255.0);
  char css[128];
  // With channels up to 255 the longest rule is 54 characters, well inside the buffer; g_snprintf
  // would cut a longer one short.
  g_snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%s); }", c.r, c.g, c.b, alpha);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so the provider lives on after this one is dropped.
  g_object_unref(provider);
}

// Rounds down, not towards zero, so that coordinates left of or above the origin behave like the
// others: -3 at scale 2 gives -2, where integer division would give -1. The scale must not be 0,
// which `scale()` ensures.
int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

}  // namespace

NativeWindow::NativeWindow(GtkBackend& backend, WindowId id, std::string label)
    : backend_(backend), id_(id), label_(std::move(label)), secret_(new_secret()) {}

// The object is held by a unique_ptr from the start, so the early error return runs the
// destructor, which copes with members that are still null. The handlers can keep `w.get()`
// because moving the unique_ptr does not move the object.
Result<std::unique_ptr<NativeWindow>, Error> NativeWindow::create(GtkBackend& backend,
                                                                  WebKitWebContext* context, WindowId id,
                                                                  const WindowSettings& s) {
  std::unique_ptr<NativeWindow> w(new NativeWindow(backend, id, s.label));

  w->content_ = webkit_user_content_manager_new();
  const BridgeNames& bridge = backend.bridge_names();
  std::string detailed = "script-message-received::" + bridge.channel;
  // Connected before the channel is registered, so no message can arrive without a listener. The
  // channel name is the signal's detail, which keeps messages of other channels away from this
  // handler.
  g_signal_connect(w->content_, detailed.c_str(), G_CALLBACK(on_script_message), w.get());
  if (!webkit_user_content_manager_register_script_message_handler(w->content_,
                                                                   bridge.channel.c_str())) {
    return err(Error{"could not register the bridge of window `" + s.label + "`"});
  }
  std::string script = bridge_script(bridge, w->secret_);
  auto patterns = backend.app_page_patterns();
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  // WebKit expects a null-terminated array. Its entries point into the strings of `patterns`,
  // which therefore has to outlive the creation of the script below.
  allow.push_back(nullptr);
  // Top frame only, and only on the application's own pages: no iframe and no remote page
  // ever sees the secret.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  // The script has to be in place before the load at the end of `create`, or the first page would
  // start without its bridge.
  webkit_user_content_manager_add_script(w->content_, user_script);
  webkit_user_script_unref(user_script);

  // The context and the content manager can be given to a web view only while it is constructed,
  // hence g_object_new with properties.
  w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", w->content_, nullptr));
  // A new widget's reference is floating; sinking it makes it ours. The view thus stays valid
  // after the GTK window that contains it is destroyed, until the destructor lets go.
  g_object_ref_sink(w->view_);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  if (!s.background_throttling) disable_throttling(settings);
  // Connected before the load starts, so the first document's commit is counted too and its calls
  // carry generation 1.
  g_signal_connect(w->view_, "load-changed", G_CALLBACK(on_load_changed), w.get());

  w->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window_);
  gtk_window_set_title(win, s.title.c_str());
  // These numbers go to GTK as logical pixels, without division by the scale, unlike those given
  // to `move_to` and `resize_to`. Fractions are rounded to the nearest whole: 800.6 becomes 801.
  if (s.inner_size) {
    gtk_window_set_default_size(win, static_cast<int>(std::lround(s.inner_size->width)),
                                static_cast<int>(std::lround(s.inner_size->height)));
  }
  if (s.position) {
    gtk_window_move(win, static_cast<int>(std::lround(s.position->x)),
                    static_cast<int>(std::lround(s.position->y)));
  }
  gtk_window_set_decorated(win, s.decorations);
  gtk_window_set_resizable(win, s.resizable);
  // Focus on map concerns just the moment the window appears; accept focus decides whether it
  // takes keyboard input at all.
  gtk_window_set_focus_on_map(win, s.focused);
  gtk_window_set_accept_focus(win, s.focusable);
  if (s.background) paint_background(w->window_, w->view_, *s.background);

  gtk_container_add(GTK_CONTAINER(w->window_), GTK_WIDGET(w->view_));
  gtk_widget_show(GTK_WIDGET(w->view_));
  g_signal_connect(w->window_, "notify::is-active", G_CALLBACK(on_active), w.get());
  g_signal_connect(w->window_, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(w->window_, "window-state-event", G_CALLBACK(on_state), w.get());

  webkit_web_view_load_uri(w->view_, backend.page_url(s.url).c_str());
  if (s.visible) gtk_widget_show(w->window_);
  // The view is made the focus widget even if the window is still hidden, so it has the keyboard
  // once the window is shown and active.
  if (s.webview_focused && s.focusable) gtk_widget_grab_focus(GTK_WIDGET(w->view_));
  return w;
}

// Handlers are disconnected before each release, because GTK or WebKit may hold references of
// their own and emit a signal later with a pointer to this dead object. When the destructor is
// reached through `on_destroy`, `window_` is already null and the widget is not destroyed a second
// time.
NativeWindow::~NativeWindow() {
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  if (window_) {
    GtkWidget* w = window_;
    window_ = nullptr;  // on_destroy then knows it is not news
    g_signal_handlers_disconnect_by_data(w, this);
    gtk_widget_destroy(w);
  }
}

// At least 1 in every case, as `to_logical` divides by it.
int NativeWindow::scale() const {
  int s = window_ ? gtk_widget_get_scale_factor(window_) : 1;
  return s > 0 ? s : 1;
}

void NativeWindow::show() {
  if (window_) gtk_widget_show(window_);
}

void NativeWindow::move_to(PhysicalPosition p) {
  if (window_) gtk_window_move(GTK_WINDOW(window_), to_logical(p.x, scale()), to_logical(p.y, scale()));
}

// GTK refuses sizes below 1, and rounding down can produce 0: a width of 1 at scale 2 gives 0 and
// is raised to 1.
void NativeWindow::resize_to(PhysicalSize size) {
  if (!window_) return;
  int w = std::max(1, to_logical(size.width, scale()));
  int h = std::max(1, to_logical(size.height, scale()));
  gtk_window_resize(GTK_WINDOW(window_), w, h);
}

void NativeWindow::cover(PhysicalPosition position, PhysicalSize size) {
  if (!window_) return;
  // The decorations go first, so that the position and size that follow are meant for a window
  // without a frame.
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  move_to(position);
  resize_to(size);
}

// Logical values are multiplied back by the scale, so what rounding dropped is not recovered:
// moved to x = 301 at scale 2, the window is asked to go to 150 and reports 300.
PhysicalRect NativeWindow::frame() const {
  PhysicalRect r;
  if (!window_) return r;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  // A hidden window has no size on screen yet, so its default size stands in. GTK reports -1 for a
  // default that was never set; the clamp below turns it into 0 before the unsigned cast would
  // make it huge.
  if (gtk_widget_get_visible(window_)) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  else gtk_window_get_default_size(GTK_WINDOW(window_), &w, &h);
  int s = scale();
  r.position = {x * s, y * s};
  r.size = {static_cast<std::uint32_t>(std::max(w, 0) * s), static_cast<std::uint32_t>(std::max(h, 0) * s)};
  return r;
}

// Starts from what `frame` reports and replaces the positions and the outer size with the window
// system's own values once the window is mapped. The inner size keeps the value from `frame`.
// Without a native window the result is a default WindowState.
WindowState NativeWindow::state() const {
  WindowState s;
  if (!window_) return s;
  GtkWindow* win = GTK_WINDOW(window_);
  const char* title = gtk_window_get_title(win);
  s.title = title ? title : "";
  const PhysicalRect requested = frame();
  s.inner_position = s.outer_position = requested.position;
  s.inner_size = s.outer_size = requested.size;
  // Null until the widget is realized; the native state bits then count as all clear.
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkWindowState native = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  if (gw && gtk_widget_get_mapped(window_)) {
    // On screen: where the window system has it, the frame of the window manager included
    // in the outer rectangle.
    const int k = scale();
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    s.inner_position = {x * k, y * k};
    GdkRectangle outer{};
    gdk_window_get_frame_extents(gw, &outer);
    s.outer_position = {outer.x * k, outer.y * k};
    s.outer_size = {static_cast<std::uint32_t>(std::max(outer.width, 0) * k),
                    static_cast<std::uint32_t>(std::max(outer.height, 0) * k)};
  }
  s.always_on_top = (native & GDK_WINDOW_STATE_ABOVE) != 0;
  s.closable = gtk_window_get_deletable(win);
  s.decorated = gtk_window_get_decorated(win);
  s.enabled = gtk_widget_get_sensitive(window_);
  s.focused = gtk_window_is_active(win);
  // Either source is enough: the flag covers a request the window manager has not carried out yet
  // or was never asked for, the native bit covers what it reports.
  s.fullscreen = fullscreen_ || (native & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.resizable = gtk_window_get_resizable(win);
  // GTK has no maximise switch of its own: a window that cannot be resized cannot be maximised.
  s.maximizable = s.resizable;
  s.maximized = gtk_window_is_maximized(win);
  s.minimizable = true;
  s.minimized = (native & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.visible = gtk_widget_get_visible(window_);
  return s;
}

void NativeWindow::set_fullscreen(bool on, bool ask_window_manager) {
  if (!window_) return;
  // Recorded before the early return, so `state` reports full screen even when the window manager
  // is left out of it.
  fullscreen_ = on;
  if (!ask_window_manager) return;
  GtkWindow* win = GTK_WINDOW(window_);
  if (!on) {
    gtk_window_unfullscreen(win);
    return;
  }
  // Full screen on the monitor the window has been placed on, shown or not.
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(window_); gw && gtk_widget_get_visible(window_)) {
    monitor = gdk_display_get_monitor_at_window(display, gw);
  } else {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(win, &x, &y);
    gtk_window_get_default_size(win, &w, &h);
    // The window's centre decides: at x = 1900 and 800 wide it is 2300, which lies on a second
    // monitor starting at 1920 although the left edge is on the first. An unset default size of -1
    // counts as 0 and leaves the top left corner.
    monitor = gdk_display_get_monitor_at_point(display, x + std::max(w, 0) / 2, y + std::max(h, 0) / 2);
  }
  // GTK takes the monitor by index, not by pointer, so the index is searched for. A null monitor
  // skips the loop and falls through to the plain request below.
  for (int i = 0; monitor && i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) {
      gtk_window_fullscreen_on_monitor(win, gtk_widget_get_screen(window_), i);
      return;
    }
  }
  gtk_window_fullscreen(win);
}

// The flag must be set first, since gtk_widget_destroy runs `on_destroy` before it returns. The
// caller must not use this object after the call.
void NativeWindow::destroy() {
  removing_ = true;
  if (window_) gtk_widget_destroy(window_);  // on_destroy hands this object back to the backend
}

// The address is looked up at the time of the call, so a script meant for an application page is
// dropped if the view has moved elsewhere. No callback is passed: the script's result and errors
// go unnoticed here.
void NativeWindow::run_script(const std::string& script) {
  if (!view_ || !backend_.is_app_page(webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "")) {
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A call made in generation 3 and answered after another document has committed finds generation
// 4, and its answer is dropped instead of reaching a page that never asked.
void NativeWindow::reply(std::uint64_t generation, std::uint64_t call, bool ok, const std::string& json) {
  if (generation != generation_) return;  // the page that asked is gone
  run_script(reply_script(backend_.bridge_names(), call, ok, json));
}

// Drops a message without a word unless the page is the application's, the secret matches and an
// application is there. An invoke is then handed over together with a reply; an event must also be
// admitted and carry valid JSON.
void NativeWindow::on_message(std::string_view text) {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri || !backend_.is_app_page(uri)) return;
  auto message = parse_message(text, secret_);
  if (!message) return;
  App app = backend_.app();
  if (!app) return;
  if (message->kind == BridgeMessage::Kind::Invoke) {
    // The reply may come after this window or the backend is gone, so it holds a weak pointer and
    // the window's id, not `this`. The posted task locks and looks up again, as either can vanish
    // while it waits in the queue.
    std::weak_ptr<GtkBackend> weak = backend_.weak_from_this();
    WindowId id = id_;
    std::uint64_t generation = generation_;
    std::uint64_t call = message->invoke.id;
    Reply reply([weak, id, generation, call](bool ok, JsonText value) {
      auto backend = weak.lock();
      if (!backend) return;
      backend->post([weak, id, generation, call, ok, value = std::move(value)] {
        auto b = weak.lock();
        if (!b) return;
        if (NativeWindow* w = b->find(id)) w->reply(generation, call, ok, value.text());
      });
    });
    // Command and arguments become strings of their own, because the text they were parsed from is
    // freed once `on_script_message` returns.
    Invoke invoke(call, std::string(message->invoke.command), std::string(message->invoke.args), label_, app,
                  std::move(reply));
    invoke.url = uri;
    app.handle_invoke(std::move(invoke));
    return;
  }
  const auto& e = message->event;
  // A page's events are shell operations like any other: a window not granted them is not heard.
  if (!app.admit(e.target ? "event:emit_to" : "event:emit", label_, uri)) return;
  // The payload is handed to other pages as script text: only a JSON value may pass.
  if (!nlohmann::json::accept(e.payload)) return;
  std::optional<std::string> target;
  if (e.target) target.emplace(*e.target);
  app.handle_page_event(label_, std::move(target), std::string(e.event), JsonText::raw(std::string(e.payload)));
}

// Values other than strings are ignored. The converted text is a copy we own, freed after
// `on_message` is done with it.
void NativeWindow::on_script_message(WebKitUserContentManager*, void* result, void* self) {
  JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<NativeWindow*>(self)->on_message(text ? text : "");
  g_free(text);
}

void NativeWindow::on_load_changed(WebKitWebView*, int event, void* self) {
  // Committed is the point where the new document replaces the old one. Counting at the start of a
  // load would discard replies to a page that stays if the load fails.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<NativeWindow*>(self)->generation_;
}

// Reports changes only: `active_` starts as false, so a notification that still says inactive
// sends no Unfocused event.
void NativeWindow::on_active(GtkWidget* widget, void*, void* self) {
  auto* w = static_cast<NativeWindow*>(self);
  bool active = gtk_window_is_active(GTK_WINDOW(widget));
  if (active == w->active_) return;
  w->active_ = active;
  if (App app = w->backend_.app()) {
    app.handle_window_event(w->id_, active ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  }
}

int NativeWindow::on_state(GtkWidget*, void* event, void* self) {
  const auto* e = static_cast<GdkEventWindowState*>(event);
  // The window manager took the window out of full screen (or put it there) itself.
  if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
    static_cast<NativeWindow*>(self)->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // FALSE lets GTK's other handlers see the event as well.
  return FALSE;
}

// Reached when the window is closed from outside and through `destroy()`; the second argument of
// `window_gone` tells the backend which, true meaning the closing is news.
void NativeWindow::on_destroy(GtkWidget*, void* self) {
  auto* w = static_cast<NativeWindow*>(self);
  if (!w->window_) return;
  // Cleared before the backend is called, so the destructor it triggers does not destroy the
  // widget again in the middle of its own destroy signal.
  w->window_ = nullptr;
  // The backend drops this object here; nothing may touch it afterwards.
  w->backend_.window_gone(w->id_, !w->removing_);
}

}  // namespace platform::shell::gtk
