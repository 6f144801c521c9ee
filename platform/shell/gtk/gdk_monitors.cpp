/*
 * Answers monitor queries from GDK's default display, passing each GdkMonitor through to_monitor.
 * A missing display is an error, while a display that offers no matching monitor gives an empty
 * optional, so callers have to check for both.
 */
#include "platform/shell/gtk/gdk_monitors.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/shell/gtk/gtk_backend.hpp"
#include "platform/shell/gtk/native_window.hpp"

namespace platform::shell::gtk {
namespace {

Monitor to_monitor(GdkMonitor* m) {
  Monitor out;
  // GDK may know no model, and then the name keeps its default.
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  GdkRectangle geo{};
  gdk_monitor_get_geometry(m, &geo);
  int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  // An area of 1920x1080 at scale 2 becomes 3840x2160. Negative sizes are raised to 0 first, since
  // the unsigned cast would turn them into huge numbers; positions may be negative and stay so.
  out.size = {static_cast<std::uint32_t>(std::max(0, geo.width) * scale),
              static_cast<std::uint32_t>(std::max(0, geo.height) * scale)};
  out.position = {geo.x * scale, geo.y * scale};
  out.scale_factor = scale;
  return out;
}

Error no_display() { return Error{"no display is open"}; }

}  // namespace

Result<std::vector<Monitor>, Error> GdkMonitors::available() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return err(no_display());
  std::vector<Monitor> out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
  }
  return out;
}

Result<std::optional<Monitor>, Error> GdkMonitors::primary() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return err(no_display());
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) return std::optional<Monitor>{};
  return std::optional<Monitor>(to_monitor(m));
}

Result<std::optional<Monitor>, Error> GdkMonitors::of_window(WindowId id) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return err(no_display());
  NativeWindow* w = backend_.find(id);
  if (!w || !w->widget()) return err(Error{"the window is gone"});
  GdkMonitor* m = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(w->widget()); gw && gtk_widget_get_visible(w->widget())) {
    m = gdk_display_get_monitor_at_window(display, gw);
  } else {
    // Not on screen yet: where it has been asked to go.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w->widget()), &x, &y);
    gtk_window_get_default_size(GTK_WINDOW(w->widget()), &width, &height);
    // The centre decides: x 1900 with width 200 gives 2000, which lies on the second of two
    // 1920-wide monitors side by side. An unset default size is reported as -1, hence the max.
    m = gdk_display_get_monitor_at_point(display, x + std::max(width, 0) / 2, y + std::max(height, 0) / 2);
  }
  if (!m) return std::optional<Monitor>{};
  return std::optional<Monitor>(to_monitor(m));
}

}  // namespace platform::shell::gtk
