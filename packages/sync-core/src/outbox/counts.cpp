/*
 * Counts a shop's waiting and conflicting outbox rows in one query, so both figures describe the
 * same moment.
 */
#include "outbox/counts.hpp"

#include "db_error.hpp"
#include "platform/sqlite/connection.hpp"

namespace kavdron_sync_core::outbox {

using platform::err;

SyncResult<Counts> counts(platform::sqlite::Connection& db, std::string_view shop) {
  // SUM over no rows is NULL, which COALESCE turns into 0, so a shop without outbox rows gets
  // zeros.
  auto st = db.prepare(
      "SELECT COALESCE(SUM(status IN ('pending','syncing')),0), COALESCE(SUM(status = 'conflict'),0)\n"
      "FROM sync_outbox WHERE shop_id = ?");
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, shop); !b) return err(db_error(b.error()));
  auto row = st->step();
  if (!row) return err(db_error(row.error()));
  if (!*row) return Counts{};
  return Counts{st->column_int64(0), st->column_int64(1)};
}

}  // namespace kavdron_sync_core::outbox
