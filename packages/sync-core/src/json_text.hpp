#pragma once
// JSON texts stored in local tables, read the way the rest of the program reads JSON.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavdron_sync_core::json_text {

// The value when `text` is exactly one JSON value (white space around it allowed).
std::optional<nlohmann::json> parse(std::string_view text);

// Compact text; object keys in ascending byte order.
std::string dump(const nlohmann::json& value);

}  // namespace kavdron_sync_core::json_text
