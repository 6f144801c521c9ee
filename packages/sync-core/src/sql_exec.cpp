/*
 * Prepares a statement, binds its arguments and steps it to the end, returning the first error met
 * on the way.
 */
#include "sql_exec.hpp"

#include "db_error.hpp"
#include "platform/sqlite/connection.hpp"

namespace kavdron_sync_core::sql {

SyncResult<std::int64_t> exec(platform::sqlite::Connection& db, std::string_view sql, const apply::Args& args) {
  auto st = db.prepare(sql);
  if (!st) return platform::err(db_error(st.error()));
  if (auto b = apply::bind_args(*st, args); !b) return platform::err(std::move(b).error());
  // Rows are discarded; the change count is read only once stepping has finished.
  for (;;) {
    auto row = st->step();
    if (!row) return platform::err(db_error(row.error()));
    if (!*row) break;
  }
  return db.changes();
}

}  // namespace kavdron_sync_core::sql
