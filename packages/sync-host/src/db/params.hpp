#pragma once
// Named parameters (":name") rewritten to anonymous "?" with their values in text
// order, and the JSON-to-SQLite value rule.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"

namespace kavdron_sync_host::db::params {

struct Rewritten {
  std::string sql;                     // every ":name" replaced by "?"
  std::vector<nlohmann::json> values;  // one per replaced occurrence, in text order
};

// One pass over the text. Single-quoted literals, double-quoted, backquoted and
// bracketed identifiers and both comment forms are copied verbatim; an unterminated
// one runs to the end of the text. A name the object lacks gives null. Never fails.
Rewritten replace_named_params(std::string_view sql, const nlohmann::json& params);

// NULL, INTEGER, REAL or TEXT.
using Arg = std::variant<std::monostate, std::int64_t, double, std::string>;

// null -> NULL, booleans -> 1/0, integers within signed 64 bits -> INTEGER, larger
// integers and every other number -> REAL, strings -> TEXT, arrays and objects ->
// TEXT of their compact JSON with object keys in ascending byte order.
platform::Result<std::vector<Arg>, std::string> build_args(std::vector<nlohmann::json> values);

}  // namespace kavdron_sync_host::db::params
