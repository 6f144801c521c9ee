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

Result<std::vector<Monitor>, std::string> parse_monitors(std::string_view json_text) {
  return json::from_str<std::vector<Monitor>>(json_text);
}

}  // namespace platform::shell
