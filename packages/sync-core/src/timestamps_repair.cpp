/*
 * Rewrites stored blank-separated timestamps into the form normalize produces, straight in the
 * database. repair lists table and column pairs from the schema, candidates collects the matching
 * rows of one pair, and repair_pair writes them back in a transaction of its own. Each read is
 * finished before the writing starts. An error stops the run but pairs already committed stay, and
 * a rerun does not pick up rewritten values because they no longer have the blank.
 */
#include <string>
#include <utility>
#include <vector>

#include "kavdron_sync_core/columns.hpp"
#include "db_error.hpp"
#include "timestamps.hpp"
#include "platform/log/log.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/transaction.hpp"
#include "platform/core/text.hpp"
#include "platform/sqlite/identifier.hpp"

namespace kavdron_sync_core::timestamps {

using platform::err;
using platform::sqlite::ColumnType;
using platform::sqlite::Connection;
using platform::sqlite::quote_identifier;

namespace {

constexpr const char* kTarget = "kavdron_sync_core::timestamps";

// The escaped underscore is literal: updated_at matches, whereas an unescaped '%_at' would also
// take a column called format.
constexpr const char* kCandidateColumns =
    "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p\n"
    "  WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' AND m.name NOT LIKE 'sync_%'\n"
    "  AND p.name LIKE '%\\_at' ESCAPE '\\'";

struct Candidate {
  std::string rowid;
  std::string value;
};

bool read_text(const platform::sqlite::Statement& st, int i, std::string& out) {
  if (st.column_type(i) != ColumnType::Text) return false;
  auto s = st.column_text(i);
  if (!platform::text::valid_utf8(s)) return false;
  out.assign(s);
  return true;
}

// Rows whose value has a blank where ISO text has its "T". A query that fails (a table
// without row ids) or a value that is not text makes the whole pair count as empty.
std::vector<Candidate> candidates(Connection& db, const std::string& table, const std::string& column) {
  // substr counts from 1, so position 11 is the t[10] that normalize tests. The concatenation
  // turns the row id into text, which read_text demands.
  const std::string col = quote_identifier(column);
  auto st = db.prepare("SELECT rowid || '', " + col + " FROM " + quote_identifier(table) + " WHERE substr(" +
                       col + ", 11, 1) = ' '");
  if (!st) return {};
  std::vector<Candidate> out;
  for (;;) {
    auto row = st->step();
    if (!row) return {};
    if (!*row) break;
    Candidate c;
    if (!read_text(*st, 0, c.rowid) || !read_text(*st, 1, c.value)) return {};
    out.push_back(std::move(c));
  }
  return out;
}

SyncResult<void> repair_pair(Connection& db, const std::string& table, const std::string& column,
                             const std::vector<Candidate>& rows) {
  // Taking the write lock at the start keeps the updates from failing halfway through on a lock
  // upgrade.
  auto tx = platform::sqlite::Transaction::begin_immediate(db);
  if (!tx) return err(db_error(tx.error()));
  auto st = db.prepare("UPDATE " + quote_identifier(table) + " SET " + quote_identifier(column) +
                       " = ? WHERE rowid = ?");
  if (!st) return err(db_error(st.error()));
  std::size_t count = 0;
  // One prepared update serves all rows, and the reset after each step is what lets SQLite accept
  // the next binds. A value that normalize refuses is left as stored and not counted.
  for (const auto& c : rows) {
    auto iso = normalize(c.value);
    if (!iso) continue;
    if (auto b = st->bind_text(1, *iso); !b) return err(db_error(b.error()));
    if (auto b = st->bind_text(2, c.rowid); !b) return err(db_error(b.error()));
    if (auto s = st->step(); !s) return err(db_error(s.error()));
    (void)st->reset();
    ++count;
  }
  if (auto c = tx->commit(); !c) return err(db_error(c.error()));
  platform::log::info(kTarget, "sync: normalized {} {}.{} timestamps", count, table, column);
  return {};
}

}  // namespace

SyncResult<void> repair(Connection& db) {
  std::vector<std::pair<std::string, std::string>> pairs;
  {
    auto st = db.prepare(kCandidateColumns);
    if (!st) return err(db_error(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return err(db_error(row.error()));
      if (!*row) break;
      pairs.emplace_back(std::string(st->column_text(0)), std::string(st->column_text(1)));
    }
  }
  for (const auto& [table, column] : pairs) {
    auto rows = candidates(db, table, column);
    if (rows.empty()) continue;
    if (auto r = repair_pair(db, table, column, rows); !r) return r;
  }
  return {};
}

}  // namespace kavdron_sync_core::timestamps
