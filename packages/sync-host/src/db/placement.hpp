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
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/json/value.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/value.hpp"

namespace kavdron_sync_host::db::placement {

// Where a text's rows go. A statement's row keys are its column names in ascending byte
// order, a repeated name standing for its last column.
class RowSink {
 public:
  struct Column {
    std::string name;
    int index = 0;
  };
  // Once per statement that has columns, before its first row.
  virtual void begin(const platform::sqlite::Statement& st, std::span<const Column> layout) = 0;
  virtual void row(const platform::sqlite::Statement& st) = 0;

 protected:
  ~RowSink() = default;
};

// Runs every statement of `sql` (prepared through the connection's cache). `args[k]` is
// entry k + 1, bound by the JSON rule of platform/sqlite/value.hpp; nullptr binds NULL.
// When `rows` is given, each row of each statement goes to it. Returns the rows changed:
// a statement's change count is added only when the connection's total count moved
// while it ran.
platform::Result<std::int64_t, platform::sqlite::Error> run_text(platform::sqlite::Connection& conn,
                                                               std::string_view sql,
                                                               std::span<const platform::json::Value* const> args,
                                                               RowSink* rows);

}  // namespace kavdron_sync_host::db::placement
