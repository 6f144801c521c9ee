#pragma once
// Compact JSON text.
//
// - nlohmann::json objects come out with keys in ascending byte order,
//   nlohmann::ordered_json objects in insertion order.
// - Doubles are written in the shortest form that reads back to the same
//   value, always with a fraction or exponent: 151.2093, -33.8688, 1.0, 1e+300.
//   NaN and infinities are written as null.
// - Text is written as UTF-8, not escaped beyond what JSON requires; invalid
//   UTF-8 in a string is replaced by U+FFFD rather than failing.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/value.hpp"

namespace platform::json {

std::string dump_compact(const nlohmann::json& j);
std::string dump_compact(const nlohmann::ordered_json& j);

// Pieces of the same text appended one value at a time, for writers that stream rows
// without building a tree. `utf8` must be valid UTF-8 (any text goes through dump_compact).
void append_string(std::string& out, std::string_view utf8);
void append_number(std::string& out, std::int64_t v);
void append_number(std::string& out, std::uint64_t v);
void append_number(std::string& out, double v);
// A parsed value as dump_compact writes nlohmann's tree of it (objects in ascending key
// order, the last of a repeated key), without building that tree.
void append_value(std::string& out, const Value& v);

}  // namespace platform::json
