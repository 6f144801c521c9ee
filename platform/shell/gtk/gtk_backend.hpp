#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the window shell: one GTK main loop on the UI thread,
// a GtkWindow with a WebKitWebView per shell window, the JS bridge, custom URI schemes and the
// embedded web application served at <app scheme>://localhost/.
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
#include "platform/shell/gtk/asset_server.hpp"
#include "platform/shell/gtk/bridge_protocol.hpp"
#include "platform/shell/gtk/content_policy.hpp"
#include "platform/shell/gtk/embedded_asset.hpp"

namespace platform::shell::gtk {

struct Icon {
  const unsigned char* rgba = nullptr;  // width * height * 4 bytes, rows top to bottom
  int width = 0;
  int height = 0;
};

struct GtkOptions {
  // The application's names in the page; none is built in. Pages are
  // <app_scheme>://localhost/<path>.
  std::string app_scheme;
  BridgeNames bridge;
  NonceMarkers nonce_markers;
  // Served at <app_scheme>://localhost/; required unless dev_url is set.
  const EmbeddedAssets* assets = nullptr;
  // Sent with every embedded HTML page, extended per page.
  std::string content_security_policy;
  // Pages load from here ("http://localhost:3000/") instead of the embedded files.
  std::optional<std::string> dev_url;
  // Appended to the URL of every page of the application ("?a=b"); empty normally.
  std::string page_query;
  Icon default_icon;
  // Monitors from this list instead of GDK's (one wide X screen standing for several
  // monitors); a window is on the one that holds its centre.
  std::optional<std::vector<Monitor>> monitors;
};

class NativeWindow;
class GdkMonitors;

// Create with std::make_shared: replies find the backend through a weak pointer.
class GtkBackend : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  explicit GtkBackend(GtkOptions options);
  ~GtkBackend() override;

  std::string_view name() const override { return "gtk"; }
  Result<void, Error> build(const App& app, const Assembly& assembly) override;
  int run() override;
  void quit(int code) override;
  bool post(std::function<void()> fn) override;
  void deliver_event(const std::optional<std::string>& target, const std::string& event,
                     const JsonText& payload) override;

  Result<void, Error> create_window(WindowId id, const WindowSettings& settings) override;
  Result<void, Error> show_window(WindowId id) override;
  Result<void, Error> set_window_position(WindowId id, PhysicalPosition position) override;
  Result<void, Error> set_window_size(WindowId id, PhysicalSize size) override;
  Result<void, Error> set_window_fullscreen(WindowId id, bool on) override;
  Result<void, Error> destroy_window(WindowId id) override;
  Result<WindowState, Error> window_state(WindowId id) override;
  std::shared_ptr<MonitorSource> monitor_source() override;

  // ---- used by the window and scheme glue, UI thread ----
  // The application while it lives (the application owns this backend); empty afterwards.
  App app() const { return app_.lock(); }
  NativeWindow* find(WindowId id);
  // The URL a window's `url` setting stands for.
  std::string page_url(const std::string& url) const;
  // Whether a document URL is one of the application's own pages.
  bool is_app_page(std::string_view uri) const;
  // The same as WebKit user-script URL patterns.
  std::vector<std::string> app_page_patterns() const;
  // The application's own scheme and origin ("<scheme>://localhost").
  const std::string& app_scheme() const { return options_.app_scheme; }
  bool serves(std::string_view url) const override { return is_app_page(url); }
  std::string app_origin() const { return options_.app_scheme + "://localhost"; }
  const BridgeNames& bridge_names() const { return options_.bridge; }
  const AssetServer* assets() const { return assets_.get(); }
  // A native window went away by itself (the user closed it).
  void window_gone(WindowId id, bool report);

 private:
  static int drain(void* self);

  GtkOptions options_;
  WeakApp app_;
  std::unique_ptr<AssetServer> assets_;
  std::shared_ptr<MonitorSource> monitors_;
  void* web_context_ = nullptr;  // WebKitWebContext*
  std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  unsigned scheduled_ = 0;  // the idle source that drains the queue, while one is pending
  bool ended_ = false;
  int code_ = 0;
};

}  // namespace platform::shell::gtk
