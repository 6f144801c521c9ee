#pragma once
// A shop's unresolved conflicts: the outbox rows the server refused as conflicting,
// and the page's view of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/error.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {
class Connection;
class Statement;
}

namespace kavdron_sync_core::conflicts {

struct ConflictRow {
  std::int64_t id = 0;
  std::string table_name;
  std::string operation;
  std::string row_id;
  std::string payload;
  std::optional<std::string> base;
  std::optional<std::string> server_row;
  std::optional<std::string> conflict_fields;
  std::string updated_at;

  static platform::Result<ConflictRow, platform::sqlite::Error> read(const platform::sqlite::Statement& st);

  bool operator==(const ConflictRow&) const = default;
};

// The query of a shop's conflict rows up to its ordering; a single-row read appends its own ending.
inline constexpr std::string_view kSelectConflicts =
    "SELECT id, table_name, operation, row_id, payload, base, server_row, conflict_fields, updated_at "
    "FROM sync_outbox WHERE shop_id = ? AND status = 'conflict'";

// The value of a text that is exactly one JSON value (white space around it allowed).
std::optional<nlohmann::json> parse(const std::optional<std::string>& text);

// The shop's conflict rows in ascending id order.
SyncResult<std::vector<ConflictRow>> list(platform::sqlite::Connection& db, std::string_view shop);

struct ConflictView {
  std::int64_t id = 0;
  std::string table;
  std::string operation;
  std::string row_id;
  nlohmann::json mine;    // {} when the payload does not parse
  nlohmann::json base;    // null when absent or not parsable
  nlohmann::json server;  // null when absent or not parsable
  std::vector<std::string> fields;
  std::string updated_at;

  static ConflictView from_row(const ConflictRow& row);
  // Keys id, table, operation, rowId, mine, base, server, fields, updatedAt in this order.
  nlohmann::ordered_json to_json() const;
};

std::vector<ConflictView> views(const std::vector<ConflictRow>& rows);
nlohmann::ordered_json views_json(const std::vector<ConflictView>& views);

}  // namespace kavdron_sync_core::conflicts
