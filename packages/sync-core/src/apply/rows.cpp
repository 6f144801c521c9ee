/*
 * Applies server rows and change events to the local tables without overwriting unsent local
 * edits. Upserts end in the `upsert_rows` overload that takes the queued writes: it merges them
 * into each row, reuses one prepared statement per set of keys, and moves rows that break a
 * constraint to `sync_rejects` so the rest can go on. For a list of events,
 * `EventWriter::describe` looks up the tables first; `write` then runs inside the caller's
 * transaction, because the queued writes it reads at a table's first event are reused for the
 * later ones.
 */
#include "kavdron_sync_core/apply/rows.hpp"

#include <map>
#include <string>

#include <sqlite3.h>

#include "apply/batched.hpp"
#include "apply/statements.hpp"
#include "db_error.hpp"
#include "json_text.hpp"
#include "platform/log/log.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/identifier.hpp"

namespace kavdron_sync_core::apply {

using platform::err;
using platform::sqlite::Statement;
using platform::sqlite::quote_identifier;

namespace {

constexpr const char* kTarget = "kavdron_sync_core::apply";

// Refusals that set one row aside instead of failing the page.
bool parks_row(const platform::sqlite::Error& e) {
  if (!e.is_database()) return false;
  switch (e.code) {
    // These are extended result codes, so other failures, such as a busy database or a full disk,
    // are not matched and end the whole call.
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_FOREIGNKEY:
    case SQLITE_CONSTRAINT_NOTNULL:
    case SQLITE_CONSTRAINT_CHECK:
      return true;
    default:
      return false;
  }
}

void cache_key(std::string& k, const std::vector<std::string_view>& keys, bool guarded) {
  // The guarded and plain statements for the same keys differ in text and in parameter count, so
  // the prefix keeps them apart: "g,id,name" and "p,id,name".
  k.assign(guarded ? "g" : "p");
  for (auto key : keys) {
    k += ',';
    k += key;
  }
}

}  // namespace

// Keeps one entry per table and row id: a later refusal of the same row replaces the error and the
// row text and renews the time.
SyncResult<void> reject(platform::sqlite::Connection& db, std::string_view table, std::string_view row_id,
                        std::string_view message, const nlohmann::json& server_row) {
  platform::log::warn(kTarget, "sync: skipped {} row {} \u2014 {}", table, row_id, message);
  auto st = db.prepare(
      "INSERT INTO sync_rejects (table_name, row_id, error, row) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(table_name, row_id) DO UPDATE SET error = excluded.error, row = excluded.row, "
      "at = strftime('%Y-%m-%dT%H:%M:%fZ','now')");
  if (!st) return err(db_error(st.error()));
  const std::string row_text = json_text::dump(server_row);
  for (auto [i, text] : {std::pair{1, table}, std::pair{2, row_id}, std::pair{3, message},
                         std::pair{4, std::string_view(row_text)}}) {
    if (auto b = st->bind_text(i, text); !b) return err(db_error(b.error()));
  }
  if (auto s = st->step(); !s) return err(db_error(s.error()));
  return {};
}

SyncResult<std::int64_t> upsert_rows(platform::sqlite::Connection& db, std::string_view table,
                                     const std::vector<nlohmann::json>& rows, const columns::TableColumns& cols) {
  if (columns::is_engine_table(table)) return std::int64_t{0};
  auto pending = pending_writes(db, table);
  if (!pending) return err(std::move(pending).error());
  return upsert_rows(db, table, rows, cols, *pending);
}

SyncResult<EventWriter> EventWriter::describe(platform::sqlite::Connection& db, columns::Columns& columns,
                                              const std::vector<types::SyncEvent>& events) {
  EventWriter w;
  for (const auto& e : events) {
    if (e.event == "REFRESH" || w.described_.contains(e.table)) continue;
    auto cols = columns.get(db, e.table);
    if (!cols) return err(std::move(cols).error());
    // A null description is stored as well, so a table that is not ours is looked up once, and
    // `write` then returns false for it.
    w.described_.emplace(e.table, *cols);
  }
  return w;
}

SyncResult<bool> EventWriter::write(platform::sqlite::Connection& db, const types::SyncEvent& event) {
  auto cols = described_.find(event.table);
  if (cols == described_.end() || !cols->second) return false;
  auto pending = pending_.find(event.table);
  // The map is never refreshed, so a writer must not be carried into another transaction, where
  // the outbox may have changed.
  if (pending == pending_.end()) {
    auto read = pending_writes(db, event.table);
    if (!read) return err(std::move(read).error());
    pending = pending_.emplace(event.table, std::move(read).value()).first;
  }
  return apply_event(db, *cols->second, event, pending->second);
}

SyncResult<std::int64_t> upsert_rows(platform::sqlite::Connection& db, std::string_view table,
                                     const std::vector<nlohmann::json>& rows, const columns::TableColumns& cols,
                                     const PendingWrites& queued_writes) {
  // A row from the wire must never touch the engine's bookkeeping (mark uploads done, forge turns).
  if (columns::is_engine_table(table)) return std::int64_t{0};
  const PendingWrites* pending = &queued_writes;
  // Inside a transaction the queued writes were read in it and stay as read, so they alone
  // tell which rows a local write holds back; outside one the statement asks the outbox
  // again, as another connection may have queued a write since.
  const bool outbox_guard = db.autocommit();

  // Adding to a std::map does not move its elements, so `last` stays valid while further
  // statements are prepared.
  std::map<std::string, Statement, std::less<>> statements;
  std::string key;
  Statement* last = nullptr;  // the statement of the row before, under `last_key`
  std::string last_key;
  KeyPicker picker(cols);
  std::int64_t written = 0;

  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    auto id_it = row.find("id");
    // A row without a string id is passed over; it is neither counted nor recorded as a reject.
    if (id_it == row.end() || !id_it->is_string()) continue;
    const std::string& row_id = id_it->get_ref<const std::string&>();

    const QueuedUpserts* queued = nullptr;
    if (auto p = pending->find(row_id); p != pending->end()) {
      if (std::holds_alternative<DeletedLocally>(p->second)) continue;  // not brought back
      queued = &std::get<QueuedUpserts>(p->second);
    }
    // With no usable queued payload the row is held back until the local edit is uploaded.
    const bool has_pending = queued && !queued->empty();
    // Inside a transaction the SQL has no outbox check, so the row must be stopped here. Outside
    // one it goes on to the guarded statement, which writes it only if the local edit has left the
    // queue by then.
    if (queued && !has_pending && !outbox_guard) continue;
    // Declared out here because the picker keeps pointers into it until the values are bound.
    nlohmann::json rebased;
    if (has_pending) rebased = rebase(row, *queued);
    const nlohmann::json& to_write = has_pending ? rebased : row;
    // A rebased row must use the plain form: the queued write just merged into it is still in the
    // outbox, so the guard would find it and block the write.
    const bool guarded = !has_pending && outbox_guard;

    picker.pick(to_write);
    const auto& keys = picker.keys();
    cache_key(key, keys, guarded);
    // Consecutive rows with the same keys skip the map lookup.
    if (!last || key != last_key) {
      auto st_it = statements.find(key);
      if (st_it == statements.end()) {
        auto st = db.prepare(build_upsert(table, keys, cols.has_sync_seq, cols.has_updated_at, guarded, true));
        if (!st) return err(db_error(st.error()));
        st_it = statements.emplace(key, std::move(st).value()).first;
      }
      last = &st_it->second;
      last_key = key;
    }
    Statement& st = *last;

    if (auto bound = bind_values(st, picker.values()); !bound) return err(std::move(bound).error());
    if (guarded) {
      // The guard's parameters follow the values: with three keys, the table name is parameter 4
      // and the row id is parameter 5.
      const int n = static_cast<int>(keys.size());
      for (auto [i, text] : {std::pair{n + 1, std::string_view(table)}, std::pair{n + 2, std::string_view(row_id)}}) {
        if (auto b = st.bind_text(i, text); !b) return err(db_error(b.error()));
      }
    }

    // Every parameter is bound again for the next row, so the bindings need no clearing.
    auto step = st.step();
    (void)st.reset();
    // The statement has been reset whatever the outcome, so it can serve the next row even after a
    // refusal. A row held back by the outbox check or the version check is no error and adds 0
    // here.
    if (step) {
      written += db.changes();
      continue;
    }
    if (parks_row(step.error())) {
      // The row is recorded as the server sent it, not as rebased, so a replay merges whatever
      // local edits are queued at that time.
      if (auto r = reject(db, table, row_id, step.error().message, row); !r) return err(std::move(r).error());
      continue;
    }
    return err(db_error(step.error()));
  }
  return written;
}

namespace {

// `pending` is read on the first upsert when the caller has not read it.
SyncResult<bool> apply_one(platform::sqlite::Connection& db, const columns::TableColumns& cols,
                           const types::SyncEvent& event, const PendingWrites* pending) {
  // Needed here as well as in `upsert_rows`, because a delete does not pass through that function.
  if (columns::is_engine_table(event.table)) return false;
  if (event.event == "DELETE") {
    const std::string* id = nullptr;
    // The new row is tried first, then the old one. An event whose `row` has no string id but
    // whose `old_row` holds "a" deletes "a". Queued local writes are not consulted for a delete.
    for (const auto* row : {&event.row, &event.old_row}) {
      if (!*row) continue;
      auto it = (*row)->find("id");
      if (it != (*row)->end() && it->is_string()) {
        id = &it->get_ref<const std::string&>();
        break;
      }
    }
    if (!id) return false;
    auto st = db.prepare("DELETE FROM " + quote_identifier(event.table) + " WHERE \"id\" = ?");
    if (!st) return err(db_error(st.error()));
    if (auto b = st->bind_text(1, *id); !b) return err(db_error(b.error()));
    if (auto s = st->step(); !s) return err(db_error(s.error()));
    return db.changes() > 0;
  }
  // Any event name other than "DELETE" is treated as an upsert, provided it carries a row.
  if (!event.row) return false;
  auto n = pending ? upsert_rows(db, event.table, {*event.row}, cols, *pending)
                   : upsert_rows(db, event.table, {*event.row}, cols);
  if (!n) return err(std::move(n).error());
  // False also covers a row that was held back, older than the stored one, or set aside as a
  // reject.
  return *n > 0;
}

}  // namespace

SyncResult<bool> apply_event(platform::sqlite::Connection& db, const columns::TableColumns& cols,
                             const types::SyncEvent& event) {
  return apply_one(db, cols, event, nullptr);
}

SyncResult<bool> apply_event(platform::sqlite::Connection& db, const columns::TableColumns& cols,
                             const types::SyncEvent& event, const PendingWrites& pending) {
  return apply_one(db, cols, event, &pending);
}

}  // namespace kavdron_sync_core::apply
