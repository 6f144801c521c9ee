#pragma once
// Running a rewritten text on a connection: each statement in turn, its placeholders
// given their entries of the argument list.
//
// Anonymous "?" take the list's entries in order, counting on across the statements of
// the text; "?NNN", "$NNN" and ":NNN" take entry NNN (from 1) without moving that count;
// a placeholder past the end of the list is NULL. Any other named form ("@x", "$x") fails
// the statement with an error naming it.
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/value.hpp"

namespace kavdron_sync_host::db::placement {

// Runs every statement of `sql`. When `rows` is given, each row of each statement is
// appended to it as an object. Returns the rows changed: a statement's change count is
// added only when the connection's total count moved while it ran.
platform::Result<std::int64_t, platform::sqlite::Error> run_text(platform::sqlite::Connection& conn,
                                                               std::string_view sql,
                                                               std::span<const platform::sqlite::Value> args,
                                                               nlohmann::json* rows);

}  // namespace kavdron_sync_host::db::placement
