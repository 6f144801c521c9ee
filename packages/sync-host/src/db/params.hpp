#pragma once
// Named parameters (":name") rewritten to numbered "?N" with one value per name, and
// their SQL values.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/json/value.hpp"
#include "platform/sqlite/value.hpp"

namespace kavdron_sync_host::db::params {

struct Rewritten {
  // Every ":name" replaced by "?N", N the name's number in order of first use; when the
  // text also holds "?", "?N", ":N" or "$N", by "?" instead.
  std::string sql;
  // One per name in order of first use; in the second form one per replaced occurrence.
  std::vector<nlohmann::json> values;
};

// One pass over the text. Single-quoted literals, double-quoted, backquoted and
// bracketed identifiers and both comment forms are copied verbatim; an unterminated
// one runs to the end of the text. A name the object lacks gives null. Never fails.
Rewritten replace_named_params(std::string_view sql, const nlohmann::json& params);

// The part of the rewrite that depends on the text alone: the rewritten text and the
// name whose value each entry takes, in the order of Rewritten::values.
struct Rewrite {
  std::string sql;
  std::vector<std::string> names;
};
Rewrite rewrite(std::string_view sql);
// The same, kept for the texts seen lately (the page sends the same few texts again and again).
std::shared_ptr<const Rewrite> cached_rewrite(std::string_view sql);
// Each name's value in `params`; nullptr for a name it lacks (and for every name when it
// is not an object). Points into `params`.
std::vector<const nlohmann::json*> lookup(const Rewrite& r, const nlohmann::json& params);
std::vector<const platform::json::Value*> lookup(const Rewrite& r, const platform::json::Value& params);

// Each value by the JSON rule of platform/sqlite/value.hpp, unvaried.
platform::Result<std::vector<platform::sqlite::Value>, std::string> build_args(std::vector<nlohmann::json> values);

}  // namespace kavdron_sync_host::db::params
