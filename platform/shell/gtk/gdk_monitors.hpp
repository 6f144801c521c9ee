#pragma once
// Monitors as GDK reports them. The name is the RandR output name (gdk_monitor_get_model on
// X11); sizes and positions are GDK's logical ones times the monitor's scale factor.
#include "platform/shell/monitor.hpp"

namespace platform::shell::gtk {

class GtkBackend;

class GdkMonitors : public MonitorSource {
 public:
  explicit GdkMonitors(GtkBackend& backend) : backend_(backend) {}
  Result<std::vector<Monitor>, Error> available() override;
  Result<std::optional<Monitor>, Error> primary() override;
  Result<std::optional<Monitor>, Error> of_window(WindowId window) override;

 private:
  GtkBackend& backend_;
};

}  // namespace platform::shell::gtk
