/*
 * Reads a table's unsent outbox entries in id order and folds them into one state for each row id:
 * deleted locally, or a list of payloads to lay over the server's row.
 */
#include "apply/statements.hpp"
#include "db_error.hpp"
#include "json_text.hpp"
#include "platform/sqlite/connection.hpp"

namespace kavdron_sync_core::apply {

using platform::err;

SyncResult<PendingWrites> pending_writes(platform::sqlite::Connection& db, std::string_view table) {
  auto st = db.prepare(
      "SELECT row_id, operation, payload FROM sync_outbox WHERE table_name = ? AND status IN "
      "('pending','syncing') ORDER BY id");
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, table); !b) return err(db_error(b.error()));
  PendingWrites out;
  for (;;) {
    auto row = st->step();
    if (!row) return err(db_error(row.error()));
    if (!*row) break;
    std::string_view row_id = st->column_text(0);
    auto it = out.find(row_id);
    // The entry is made before the payload is parsed, so a row whose payload is unusable still
    // shows up, with an empty list, and `upsert_rows` can hold it back.
    if (it == out.end()) it = out.emplace(std::string(row_id), QueuedUpserts{}).first;
    if (st->column_text(1) == "delete") {
      // This drops the payloads gathered so far: upsert, delete, upsert ends as deleted.
      it->second = DeletedLocally{};
      continue;
    }
    auto* queued = std::get_if<QueuedUpserts>(&it->second);
    if (!queued) continue;  // a queued delete stays in force
    auto payload = json_text::parse(st->column_text(2));
    if (payload && payload->is_object()) queued->push_back(std::move(*payload));
  }
  return out;
}

}  // namespace kavdron_sync_core::apply
