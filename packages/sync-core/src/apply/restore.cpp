/*
 * Writes one server row over the stored one, even when the stored one is newer, while keeping
 * unsent local edits. The queued payloads are laid over the server's row first, and a row queued
 * for deletion is left alone.
 */
#include "apply/statements.hpp"
#include "db_error.hpp"
#include "kavdron_sync_core/apply/rows.hpp"
#include "platform/sqlite/connection.hpp"

namespace kavdron_sync_core::apply {

using platform::err;

SyncResult<bool> restore_row(platform::sqlite::Connection& db, std::string_view table,
                             const columns::TableColumns& cols, const nlohmann::json& server_row) {
  if (!server_row.is_object()) return false;
  auto id = server_row.find("id");
  if (id == server_row.end() || !id->is_string()) return false;
  const auto row_id = id->get<std::string>();
  auto pending = pending_writes(db, table);
  if (!pending) return err(std::move(pending).error());
  nlohmann::json row = server_row;
  if (auto it = pending->find(row_id); it != pending->end()) {
    if (std::holds_alternative<DeletedLocally>(it->second)) return false;
    row = rebase(server_row, std::get<QueuedUpserts>(it->second));
  }
  // The keys are views into `row`, so it must stay unchanged until the statement text is built and
  // the values are bound in this same order.
  const auto keys = write_keys(row, cols);
  // The first false leaves out the outbox check, as the queued edits are already merged in; the
  // second leaves out the version check, which would refuse an older server row.
  const auto sql = build_upsert(table, keys, cols.has_sync_seq, cols.has_updated_at, false, false);
  Args args;
  // Qualified: std::bind would win the lookup through the argument list's namespace.
  for (auto k : keys) apply::bind(args, row[std::string(k)]);
  auto st = db.prepare(sql);
  if (!st) return err(db_error(st.error()));
  if (auto b = bind_args(*st, args); !b) return err(std::move(b).error());
  if (auto s = st->step(); !s) return err(db_error(s.error()));
  // Zero when the id already exists and the row brought nothing to update, for example only "id"
  // and "created_at".
  return db.changes() > 0;
}

}  // namespace kavdron_sync_core::apply
