/*
 * Converts between JSON text and nlohmann values through the platform's own parser and writer;
 * text the parser rejects comes back as an empty optional.
 */
#include "json_text.hpp"

#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace kavdron_sync_core::json_text {

std::optional<nlohmann::json> parse(std::string_view text) {
  auto v = platform::json::parse(text);
  if (!v) return std::nullopt;
  return platform::json::to_nlohmann(*v);
}

std::string dump(const nlohmann::json& value) { return platform::json::dump_compact(value); }

}  // namespace kavdron_sync_core::json_text
