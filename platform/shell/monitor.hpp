#pragma once
// Monitors as the shell reports them, behind a source that tests and the
// headless shell replace.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/shell/error.hpp"
#include "platform/shell/geometry.hpp"

namespace platform::shell {

using WindowId = std::uint64_t;

struct Monitor {
  std::optional<std::string> name;  // as the system reports it; may be blank
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Called on the UI thread only (the shell marshals calls from other threads).
class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  // In the system's order.
  virtual Result<std::vector<Monitor>, Error> available() = 0;
  virtual Result<std::optional<Monitor>, Error> primary() = 0;
  // The monitor that holds the window, or none.
  virtual Result<std::optional<Monitor>, Error> of_window(WindowId window) = 0;
};

// A fixed list: the first monitor is the primary one; no window is on any.
class FixedMonitors : public MonitorSource {
 public:
  explicit FixedMonitors(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}
  Result<std::vector<Monitor>, Error> available() override { return monitors_; }
  Result<std::optional<Monitor>, Error> primary() override {
    if (monitors_.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>(monitors_.front());
  }
  Result<std::optional<Monitor>, Error> of_window(WindowId) override {
    return std::optional<Monitor>{};
  }

 private:
  std::vector<Monitor> monitors_;
};

// Where a window is, in physical pixels.
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
};

// The monitor of `monitors` that holds the centre of `rect`, or none.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, const PhysicalRect& rect);

// A fixed list whose windows are found by their place: the first monitor is the primary one,
// a window is on the monitor that holds its centre. `place` answers none for a window it
// does not know.
class PlacedMonitors : public MonitorSource {
 public:
  using Place = std::function<std::optional<PhysicalRect>(WindowId)>;
  PlacedMonitors(std::vector<Monitor> monitors, Place place)
      : monitors_(std::move(monitors)), place_(std::move(place)) {}
  Result<std::vector<Monitor>, Error> available() override { return monitors_; }
  Result<std::optional<Monitor>, Error> primary() override {
    if (monitors_.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>(monitors_.front());
  }
  Result<std::optional<Monitor>, Error> of_window(WindowId window) override;

 private:
  std::vector<Monitor> monitors_;
  Place place_;
};

// Parses a monitor list given as a JSON array of {name?, width, height, x, y, scale}.
Result<std::vector<Monitor>, std::string> parse_monitors(std::string_view json_text);

}  // namespace platform::shell
