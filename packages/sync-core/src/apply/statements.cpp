/*
 * Turns a server row into the parts of an insert-or-update statement. `KeyPicker` selects the
 * usable columns, `rebase` lays queued local edits over the row, and `build_upsert` writes the
 * SQL. The order of the picked keys ties them together: the placeholders follow it, so the values
 * must be bound in it.
 */
#include "apply/statements.hpp"

#include <algorithm>

#include "platform/sqlite/identifier.hpp"

namespace kavdron_sync_core::apply {

using platform::sqlite::quote_identifier;

std::vector<std::string_view> write_keys(const nlohmann::json& row, const columns::TableColumns& cols) {
  KeyPicker picker(cols);
  picker.pick(row);
  // The views point into `row`, not into the picker, so they outlast this function but not the
  // row.
  return picker.keys();
}

void KeyPicker::pick(const nlohmann::json& row) {
  keys_.clear();
  values_.clear();
  if (!row.is_object()) return;
  std::size_t place = 0;
  for (auto it = row.begin(); it != row.end(); ++it, ++place) {
    const std::string& key = it.key();
    if (place == seen_.size()) seen_.emplace_back();
    Seen& seen = seen_[place];
    // What is remembered belongs to a position. After a row with keys a, b, c, a row with a, c
    // reuses the answer for a, and looks c up again because b was last seen in that place.
    if (seen.key != key) {
      seen.key = key;
      seen.column = cols_.names.contains(key) && columns::is_ident(key);
      seen.not_null_with_default = seen.column && cols_.not_null_with_default.contains(key);
    }
    if (!seen.column) continue;
    // Tested for each row, since the value can be null in one row and set in the next under the
    // same remembered key.
    if (seen.not_null_with_default && it.value().is_null()) continue;
    keys_.push_back(key);
    values_.push_back(&it.value());
  }
}

nlohmann::json rebase(const nlohmann::json& server_row, const QueuedUpserts& queued) {
  nlohmann::json out = server_row;
  for (const auto& payload : queued) {
    if (!payload.is_object()) continue;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      if (it.key() == "id" || it.key() == "sync_seq") continue;
      // Payloads come oldest first, so the latest edit wins: name "A" and then "B" leaves "B".
      // Keys that the server's row lacks are added.
      out[it.key()] = it.value();
    }
  }
  return out;
}

// `keys` must hold "id" for the conflict clause to match an existing row.
std::string build_upsert(std::string_view table, const std::vector<std::string_view>& keys,
                         bool has_sync_seq, bool has_updated_at, bool guarded, bool order_guard) {
  const std::string t = quote_identifier(table);
  std::string cols;
  std::string marks;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) {
      cols += ", ";
      marks += ", ";
    }
    cols += quote_identifier(keys[i]);
    marks += "?";
  }

  std::string sql = "INSERT INTO " + t + " (" + cols + ") ";
  if (guarded) {
    sql += "SELECT " + marks +
           " WHERE NOT EXISTS (SELECT 1 FROM sync_outbox o WHERE o.table_name = ? AND o.row_id = ? "
           "AND o.status IN ('pending','syncing'))";
  } else {
    sql += "VALUES (" + marks + ")";
  }
  sql += " ON CONFLICT(\"id\") DO ";

  std::string updates;
  for (auto key : keys) {
    // The id is what matched, and a stored "created_at" keeps its first value.
    if (key == "id" || key == "created_at") continue;
    if (!updates.empty()) updates += ", ";
    const std::string k = quote_identifier(key);
    updates += k + " = excluded." + k;
  }
  if (updates.empty()) return sql + "NOTHING";
  sql += "UPDATE SET " + updates;

  if (order_guard) {
    auto holds = [&](std::string_view k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
    const char* guard = nullptr;
    // The version column must be among the keys, or there would be no incoming version to compare.
    // "sync_seq" is preferred to "updated_at". With 7 stored, an incoming 7 or 5 changes nothing
    // and 8 is written; with neither column, the update is unconditional.
    if (has_sync_seq && holds("sync_seq")) guard = "\"sync_seq\"";
    else if (has_updated_at && holds("updated_at")) guard = "\"updated_at\"";
    if (guard) sql += std::string(" WHERE excluded.") + guard + " > " + t + "." + guard + " OR " + t + "." + guard + " IS NULL";
  }
  return sql;
}

}  // namespace kavdron_sync_core::apply
