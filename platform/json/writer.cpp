#include "platform/json/writer.hpp"

namespace platform::json {

// `replace` keeps dump() from throwing on a string that is not valid UTF-8.
std::string dump_compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace platform::json
