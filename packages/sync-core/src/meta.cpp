/*
 * Reads and writes the per-shop entries of sync_meta with prepared statements on the caller's
 * connection. Each function prepares, binds and steps once, and turns the first SQLite error into
 * a SyncError through db_error. None of them opens a transaction, so grouping several changes is
 * up to the caller.
 */
#include "meta.hpp"

#include "db_error.hpp"
#include "platform/sqlite/connection.hpp"

namespace kavdron_sync_core::meta {

using platform::err;
using platform::sqlite::Connection;

namespace {

// Expects exactly two placeholders in sql, the shop first and the key second. The single step
// carries out the statement, and any row it yields is ignored.
SyncResult<void> run(Connection& db, const char* sql, std::string_view shop, std::string_view key) {
  auto st = db.prepare(sql);
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, shop); !b) return err(db_error(b.error()));
  if (auto b = st->bind_text(2, key); !b) return err(db_error(b.error()));
  if (auto s = st->step(); !s) return err(db_error(s.error()));
  return {};
}

}  // namespace

SyncResult<std::optional<std::string>> get(Connection& db, std::string_view shop, std::string_view key) {
  auto st = db.prepare("SELECT value FROM sync_meta WHERE shop_id = ? AND key = ?");
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, shop); !b) return err(db_error(b.error()));
  if (auto b = st->bind_text(2, key); !b) return err(db_error(b.error()));
  auto row = st->step();
  if (!row) return err(db_error(row.error()));
  // A missing key is a success with an empty optional, so callers can tell it from a database
  // error.
  if (!*row) return std::optional<std::string>{};
  // Copied because SQLite's column text does not outlive the statement.
  return std::optional<std::string>(std::string(st->column_text(0)));
}

SyncResult<void> set(Connection& db, std::string_view shop, std::string_view key, std::string_view value) {
  // The upsert needs a unique index or primary key on (shop_id, key); an existing entry has its
  // value replaced.
  auto st = db.prepare(
      "INSERT INTO sync_meta (shop_id, key, value) VALUES (?, ?, ?)\n"
      "ON CONFLICT (shop_id, key) DO UPDATE SET value = excluded.value");
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, shop); !b) return err(db_error(b.error()));
  if (auto b = st->bind_text(2, key); !b) return err(db_error(b.error()));
  if (auto b = st->bind_text(3, value); !b) return err(db_error(b.error()));
  if (auto s = st->step(); !s) return err(db_error(s.error()));
  return {};
}

SyncResult<void> remove(Connection& db, std::string_view shop, std::string_view key) {
  return run(db, "DELETE FROM sync_meta WHERE shop_id = ? AND key = ?", shop, key);
}

SyncResult<void> clear_bootstrap(Connection& db, std::string_view shop) {
  // Compares a fixed-length prefix because LIKE would treat the underscore as a wildcard. The
  // bound 3 is the length of "bs_" and must change with it.
  auto st = db.prepare("DELETE FROM sync_meta WHERE shop_id = ? AND substr(key, 1, ?) = ?");
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, shop); !b) return err(db_error(b.error()));
  if (auto b = st->bind_int64(2, 3); !b) return err(db_error(b.error()));
  if (auto b = st->bind_text(3, "bs_"); !b) return err(db_error(b.error()));
  if (auto s = st->step(); !s) return err(db_error(s.error()));
  return {};
}

}  // namespace kavdron_sync_core::meta
