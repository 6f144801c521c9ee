/*
 * Gives the rows set aside in `sync_rejects` another try. All of them are read first and grouped
 * by table; then each table gets its own transaction, in which its rejects are cleared and the
 * rows go through `upsert_rows` again, which records anew those that are still refused. An error
 * ends the run at that table, while tables committed before it stay replayed.
 */
#include <map>
#include <string>
#include <vector>

#include "kavdron_sync_core/apply/rows.hpp"
#include "db_error.hpp"
#include "json_text.hpp"
#include "platform/log/log.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/transaction.hpp"

namespace kavdron_sync_core::apply {

using platform::err;

namespace {

constexpr const char* kTarget = "kavdron_sync_core::apply";

SyncResult<std::int64_t> still_rejected(platform::sqlite::Connection& db, const std::string& table) {
  auto st = db.prepare("SELECT COUNT(*) FROM sync_rejects WHERE table_name = ?");
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, table); !b) return err(db_error(b.error()));
  auto row = st->step();
  if (!row) return err(db_error(row.error()));
  return *row ? st->column_int64(0) : 0;
}

SyncResult<void> replay_table(platform::sqlite::Connection& db, columns::Columns& columns, const std::string& table,
                              const std::vector<nlohmann::json>& rows) {
  // The write lock is taken at the start, and clearing the rejects and writing the rows share one
  // commit. Each error path below returns before that commit.
  auto tx = platform::sqlite::Transaction::begin_immediate(db);
  if (!tx) return err(db_error(tx.error()));
  {
    // The delete has to come before `upsert_rows`, which adds a new reject for a row that is
    // refused again; run afterwards, it would wipe those too.
    auto st = db.prepare("DELETE FROM sync_rejects WHERE table_name = ?");
    if (!st) return err(db_error(st.error()));
    if (auto b = st->bind_text(1, table); !b) return err(db_error(b.error()));
    if (auto s = st->step(); !s) return err(db_error(s.error()));
  }
  auto cols = columns.get(db, table);
  if (!cols) return err(std::move(cols).error());
  if (*cols) {
    auto n = upsert_rows(db, table, rows, **cols);
    if (!n) return err(std::move(n).error());
  }
  if (auto c = tx->commit(); !c) return err(db_error(c.error()));

  auto left = still_rejected(db, table);
  if (!left) return err(std::move(left).error());
  // With 5 rows replayed and 2 found in `sync_rejects` after the commit, the log says 3 loaded and
  // 2 still rejected.
  const auto total = static_cast<std::int64_t>(rows.size());
  platform::log::info(kTarget, "sync: replayed {} skipped {} rows \u2014 {} loaded, {} still rejected", total, table,
                      total - *left, *left);
  return {};
}

}  // namespace

SyncResult<void> replay_rejects(platform::sqlite::Connection& db, columns::Columns& columns) {
  std::map<std::string, std::vector<nlohmann::json>> groups;
  {
    // The rows are copied out and the statement's scope ends before any replay starts, since
    // `replay_table` deletes from and inserts into the table being read here.
    auto st = db.prepare("SELECT table_name, row FROM sync_rejects ORDER BY table_name");
    if (!st) return err(db_error(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return err(db_error(row.error()));
      if (!*row) break;
      auto parsed = json_text::parse(st->column_text(1));
      if (!parsed || !parsed->is_object()) continue;
      groups[std::string(st->column_text(0))].push_back(std::move(*parsed));
    }
  }
  for (const auto& [table, rows] : groups) {
    if (auto r = replay_table(db, columns, table, rows); !r) return r;
  }
  return {};
}

}  // namespace kavdron_sync_core::apply
