#pragma once
// One SQL value, and the one rule that turns a JSON value into one.
//
// The rule: null -> NULL, booleans -> 1/0, integers within signed 64 bits -> INTEGER,
// larger unsigned integers and every other number -> REAL, strings -> TEXT, arrays and
// objects -> TEXT of their compact JSON (object keys in ascending byte order; a string
// that is not UTF-8, which only C++-built values can hold, is replaced, never refused).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/json/value.hpp"

namespace platform::sqlite {

// NULL, INTEGER, REAL or TEXT.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// A caller's variation of the rule, for strings only: when `rewrite_text` gives a text,
// the string is stored as that text instead (the sync row writer stores server timestamps
// in their ISO form so).
struct JsonRule {
  std::optional<std::string> (*rewrite_text)(std::string_view text) = nullptr;
};

// The rule holds for either JSON tree: nlohmann's, or platform::json's as the page's
// arguments are parsed (bound from there without building the other).
Value from_json(const nlohmann::json& value, JsonRule rule = {});
// The same, moving a string's text out rather than copying it.
Value from_json(nlohmann::json&& value, JsonRule rule = {});

}  // namespace platform::sqlite
