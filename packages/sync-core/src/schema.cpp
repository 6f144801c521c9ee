/*
 * Brings a database file up to the tables, indexes and columns that sync needs. ensure first
 * creates whatever is absent, then looks up each later outbox column and adds the ones not found.
 * Both passes skip what already exists, so it can run on new and old files alike, and the first
 * error ends it.
 */
#include "kavdron_sync_core/schema.hpp"

#include <array>
#include <string>

#include "db_error.hpp"
#include "platform/sqlite/connection.hpp"

namespace kavdron_sync_core::schema {

using platform::err;

namespace {

// Run in this order: the outbox table has to exist before its indexes. IF NOT EXISTS leaves an
// existing table untouched, so a column added to the text here does not reach older files without
// an entry in kMigrations.
constexpr std::array<const char*, 7> kStatements = {
    "CREATE TABLE IF NOT EXISTS sync_outbox (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  shop_id TEXT NOT NULL,\n"
    "  table_name TEXT NOT NULL,\n"
    "  operation TEXT NOT NULL CHECK (operation IN ('upsert','delete')),\n"
    "  row_id TEXT NOT NULL,\n"
    "  payload TEXT NOT NULL,\n"
    "  known_updated_at TEXT,\n"
    "  base TEXT,\n"
    "  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','syncing','synced','conflict','failed')),\n"
    "  attempt_count INTEGER NOT NULL DEFAULT 0,\n"
    "  issue_type TEXT,\n"
    "  last_error TEXT,\n"
    "  server_row TEXT,\n"
    "  conflict_fields TEXT,\n"
    "  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_sync_outbox_shop_status_id ON sync_outbox (shop_id, status, id)",
    "CREATE INDEX IF NOT EXISTS idx_sync_outbox_shop_row ON sync_outbox (shop_id, table_name, row_id)",
    "CREATE INDEX IF NOT EXISTS idx_sync_outbox_row_status ON sync_outbox (table_name, row_id, status)",
    "CREATE TABLE IF NOT EXISTS sync_turns (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  seller_id TEXT NOT NULL,\n"
    "  started_at TEXT NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS sync_rejects (\n"
    "  table_name TEXT NOT NULL,\n"
    "  row_id TEXT NOT NULL,\n"
    "  error TEXT NOT NULL,\n"
    "  row TEXT NOT NULL,\n"
    "  at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),\n"
    "  PRIMARY KEY (table_name, row_id)\n"
    ")",
    "CREATE TABLE IF NOT EXISTS sync_meta (\n"
    "  shop_id TEXT NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  value TEXT NOT NULL,\n"
    "  PRIMARY KEY (shop_id, key)\n"
    ")",
};

// Outbox columns that older files lack; fixed names, never outside input.
constexpr std::array<const char*, 3> kMigrations = {"base", "conflict_fields", "turn_id"};

SyncResult<bool> has_outbox_column(platform::sqlite::Connection& db, const char* name) {
  // COUNT yields a row even when nothing matches, so a missing column reads as 0 rather than as no
  // row.
  auto st = db.prepare("SELECT COUNT(*) > 0 FROM pragma_table_info('sync_outbox') WHERE name = ?");
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, name); !b) return err(db_error(b.error()));
  auto row = st->step();
  if (!row) return err(db_error(row.error()));
  return *row && st->column_int64(0) != 0;
}

}  // namespace

SyncResult<void> ensure(platform::sqlite::Connection& db) {
  for (const char* sql : kStatements) {
    if (auto r = db.exec(sql); !r) return err(db_error(r.error()));
  }
  // Needs the table from the first pass. On a new file base and conflict_fields are found and
  // skipped, but turn_id is not in the CREATE text, so it is added here even then.
  for (const char* name : kMigrations) {
    auto has = has_outbox_column(db, name);
    if (!has) return err(std::move(has).error());
    if (*has) continue;
    // SQLite cannot bind a column name as a parameter, so it is joined into the text. The column
    // is nullable without a default, so existing rows read NULL.
    if (auto r = db.exec(std::string("ALTER TABLE sync_outbox ADD COLUMN ") + name + " TEXT"); !r) {
      return err(db_error(r.error()));
    }
  }
  return {};
}

}  // namespace kavdron_sync_core::schema
