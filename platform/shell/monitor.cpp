/*
 * Reads monitor lists from JSON and finds the monitor under a window's centre, with PlacedMonitors
 * asking its callback for the window's rectangle first.
 */
#include "platform/shell/monitor.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

namespace platform::json {
template <>
struct Decode<shell::Monitor> {
  static Result<shell::Monitor, std::string> read(const Value& v) {
    RecordReader r(v, "Monitor", {"name", "width", "height", "x", "y", "scale"});
    shell::Monitor m;
    r.optional("name", m.name);
    r.required("width", m.size.width);
    r.required("height", m.size.height);
    r.required("x", m.position.x);
    r.required("y", m.position.y);
    r.defaulted("scale", m.scale_factor);
    return r.finish(std::move(m));
  }
};
}  // namespace platform::json

namespace platform::shell {

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, const PhysicalRect& rect) {
  // Widened to 64 bits so that position plus size cannot overflow. The half is an integer
  // division: x 100 with width 801 gives centre 500.
  std::int64_t cx = std::int64_t{rect.position.x} + rect.size.width / 2;
  std::int64_t cy = std::int64_t{rect.position.y} + rect.size.height / 2;
  for (const auto& m : monitors) {
    std::int64_t x = m.position.x, y = m.position.y;
    // Right and bottom edges are excluded, so a centre on the border between two adjoining
    // monitors belongs to just one.
    if (cx >= x && cx < x + m.size.width && cy >= y && cy < y + m.size.height) return m;
  }
  return std::nullopt;
}

Result<std::optional<Monitor>, Error> PlacedMonitors::of_window(WindowId window) {
  auto rect = place_ ? place_(window) : std::nullopt;
  // A window without a known place is a success holding no monitor, not an error.
  if (!rect) return std::optional<Monitor>{};
  return monitor_at(monitors_, *rect);
}

Result<std::vector<Monitor>, std::string> parse_monitors(std::string_view json_text) {
  return json::from_str<std::vector<Monitor>>(json_text);
}

}  // namespace platform::shell
