/*
 * Carries out the commands the actor takes from its queue. Some only move flags and deadlines that
 * the main loop reads before it picks its next step; others write to the database first and then
 * adjust that shared state. Database work runs in callbacks handed to the pool, while the Actor's
 * own fields and its emitter are touched outside them. Ingested events, a conflict settled in the
 * server's favour and the start of a re-download each use one immediate transaction, and listeners
 * hear of changed tables only after the commit.
 */
#include <map>
#include <set>

#include "actor/actor.hpp"
#include "apply/batched.hpp"
#include "kavdron_sync_core/apply/rows.hpp"
#include "kavdron_sync_core/conflicts.hpp"
#include "meta.hpp"
#include "platform/log/log.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/transaction.hpp"
#include "pool_ops.hpp"
#include "sql_exec.hpp"

namespace kavdron_sync_core::actor {

using platform::rt::Task;
using platform::sqlite::Connection;
using platform::sqlite::Transaction;

namespace {

constexpr std::string_view kTarget = "kavdron_sync_core::actor::handle";

// A failed command is only logged: it starts no back-off and leaves the attempt counts and the
// shown error alone.
void failed(const Actor& a, const SyncError& e) {
  platform::log::warn(kTarget, "sync[{}]: command failed: {}", a.shop_id, e.display());
}

// A push is due now, even during a back-off; the attempt count stays.
void push_now(Actor& a) {
  a.push_pending = true;
  const auto now = a.now();
  // The minimum only ever brings a deadline forward. Set to now, it no longer holds anything back,
  // since both checks ask whether the time is strictly before it. The general deadline moves too,
  // because the main loop starts no step at all while that one lies ahead.
  if (a.retry_at) a.retry_at = std::min(*a.retry_at, now);
  if (a.push_retry_at) a.push_retry_at = std::min(*a.push_retry_at, now);
}

// Writes the events in one transaction; gives the tables that changed.
SyncResult<std::vector<std::string>> ingest_events(Connection& c, columns::Columns& columns, const std::string& shop,
                                                   const std::vector<types::SyncEvent>& events) {
  // The writer is prepared from the whole batch before the transaction opens, so a failure here
  // returns with nothing begun.
  auto writer = apply::EventWriter::describe(c, columns, events);
  if (!writer) return platform::err(std::move(writer).error());
  auto tx = Transaction::begin_immediate(c);
  if (!tx) return platform::err(db_error(tx.error()));
  // A set, so a table touched by five events is reported once.
  std::set<std::string> changed;
  for (const auto& e : events) {
    // An event naming another shop is skipped without failing the batch; one with an empty shop id
    // counts as this shop's.
    if (!e.shop_id.empty() && e.shop_id != shop) continue;
    auto wrote = writer->write(c, e);
    if (!wrote) return platform::err(std::move(wrote).error());
    if (*wrote) changed.insert(e.table);
  }
  if (auto done = tx->commit(); !done) return platform::err(db_error(done.error()));
  return std::vector<std::string>(changed.begin(), changed.end());
}

Task<SyncResult<void>> ingest(Actor& a, std::vector<types::SyncEvent> events) {
  for (const auto& e : events) {
    // One REFRESH anywhere replaces the whole batch: none of its events are written, and a full
    // download is requested instead. The scan therefore has to come before any write.
    if (e.event == "REFRESH") {
      auto resync = begin_resync(a);
      co_return co_await std::move(resync);
    }
  }
  auto shared = a.shared;
  auto shop = a.shop_id;
  auto changed = co_await on_pool<std::vector<std::string>>(
      shared->pool, [&](Connection& c) { return ingest_events(c, *shared->columns, shop, events); });
  if (!changed) co_return platform::err(std::move(changed).error());
  if (!changed->empty()) a.emitter->changed(*changed);
  // Brings the next catch-up to at most 30 seconds away: one due in 200 seconds moves to 30, one
  // due in 10 stays. With a download pending the schedule is left as it is.
  if (!a.bootstrap_pending) a.next_drain_at = std::min(a.next_drain_at, a.now() + kIngestDrain);
  co_return SyncResult<void>{};
}

// The conflict row deleted and the server's copy written back; gives the table written.
SyncResult<std::optional<std::string>> use_server(Connection& c, columns::Columns& columns, const std::string& shop,
                                                  std::int64_t id) {
  // The row is copied out so that the inner block can end the SELECT statement before the write
  // transaction begins.
  std::optional<conflicts::ConflictRow> row;
  {
    auto st = c.prepare(std::string(conflicts::kSelectConflicts) + " AND id = ?");
    if (!st) return platform::err(db_error(st.error()));
    if (auto b = st->bind_text(1, shop); !b) return platform::err(db_error(b.error()));
    if (auto b = st->bind_int64(2, id); !b) return platform::err(db_error(b.error()));
    auto found = st->step();
    if (!found) return platform::err(db_error(found.error()));
    // An id that is unknown, or not among this shop's conflicts, is a success with no table to
    // report.
    if (!*found) return std::optional<std::string>{};
    auto read = conflicts::ConflictRow::read(*st);
    if (!read) return platform::err(db_error(read.error()));
    row = std::move(read).value();
  }
  auto cols = columns.get(c, row->table_name);
  if (!cols) return platform::err(std::move(cols).error());
  auto server = conflicts::parse(row->server_row);
  auto tx = Transaction::begin_immediate(c);
  if (!tx) return platform::err(db_error(tx.error()));
  auto deleted = sql::exec(c, "DELETE FROM sync_outbox WHERE id = ? AND status = 'conflict'", {id});
  if (!deleted) return platform::err(std::move(deleted).error());
  // The row was read outside the transaction, so it may have left the conflict state since.
  // Deleting nothing shows that, and the function returns before the server's copy could overwrite
  // anything.
  if (*deleted == 0) return std::optional<std::string>{};
  bool wrote = false;
  // Without known columns or a server copy that parses as an object there is nothing to restore,
  // yet the deletion is still committed and the conflict is gone.
  if (*cols && server && server->is_object()) {
    auto restored = apply::restore_row(c, row->table_name, **cols, *server);
    if (!restored) return platform::err(std::move(restored).error());
    wrote = *restored;
  }
  if (auto done = tx->commit(); !done) return platform::err(db_error(done.error()));
  return wrote ? std::optional<std::string>(row->table_name) : std::nullopt;
}

Task<SyncResult<void>> resolve(Actor& a, std::int64_t id, bool keep_mine) {
  auto shared = a.shared;
  auto shop = a.shop_id;
  if (keep_mine) {
    auto kept = co_await on_pool<std::int64_t>(shared->pool, [&](Connection& c) {
      // Keeping the local version puts the row back in the queue with its conflict details
      // cleared. It also forgets the known server timestamp and empties a stored base to '{}',
      // while a base that was NULL stays NULL. The status check makes a repeated call change
      // nothing.
      return sql::exec(c,
                       "UPDATE sync_outbox SET status = 'pending', issue_type = NULL, server_row = NULL, "
                       "conflict_fields = NULL, known_updated_at = NULL, base = CASE WHEN base IS NULL THEN NULL "
                       "ELSE '{}' END, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ? AND "
                       "shop_id = ? AND status = 'conflict'",
                       {id, shop});
    });
    if (!kept) co_return platform::err(std::move(kept).error());
    // No matching conflict means no push is requested, though the call still succeeds.
    if (*kept > 0) push_now(a);
  } else {
    auto written = co_await on_pool<std::optional<std::string>>(
        shared->pool, [&](Connection& c) { return use_server(c, *shared->columns, shop, id); });
    if (!written) co_return platform::err(std::move(written).error());
    if (*written) a.emitter->changed(**written);
  }
  // Counted afresh after either choice, so the status shows the queue as it stands after the
  // write.
  auto counts = co_await outbox::counts(shared->pool, shop);
  if (!counts) co_return platform::err(std::move(counts).error());
  a.emitter->outbox_counts(counts->pending, counts->conflicts);
  co_return SyncResult<void>{};
}

}  // namespace

Task<SyncResult<void>> begin_resync(Actor& a) {
  // A full download that is already pending, whether started or not, serves this request too. A
  // running top-up does not count and is replaced.
  if (a.bootstrap_pending && (!a.bootstrap || !a.bootstrap->plan.topup)) co_return SyncResult<void>{};
  auto shop = a.shop_id;
  auto stored = co_await on_pool<void>(a.shared->pool, [&](Connection& c) -> SyncResult<void> {
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return platform::err(db_error(tx.error()));
    if (auto r = meta::clear_bootstrap(c, shop); !r) return r;
    // start_up takes this marker as a reason to download, so a restart before the work is done
    // still leads back to it.
    if (auto r = meta::set(c, shop, "resyncing", "1"); !r) return r;
    if (auto done = tx->commit(); !done) return platform::err(db_error(done.error()));
    return {};
  });
  if (!stored) co_return stored;
  // Memory changes only after the commit, so a failed write leaves the running work untouched.
  // Dropping the download also aborts its prefetch; the pending catch-up and top-up are cleared
  // because the full download takes their place.
  a.bootstrap.reset();
  a.drain.reset();
  a.drain_pending = false;
  a.topup_pending = false;
  a.bootstrap_pending = true;
  platform::log::info(kTarget, "sync[{}]: full re-download requested", a.shop_id);
  co_return SyncResult<void>{};
}

Task<void> handle(Actor& a, Cmd cmd) {
  if (std::holds_alternative<CatchUp>(cmd)) {
    // Unlike a kick, a catch-up forgets both back-offs together with their attempt counts, so the
    // next failure starts again from the shortest delay.
    a.retry_at.reset();
    a.attempt = 0;
    a.push_retry_at.reset();
    a.push_attempt = 0;
    // While a download is pending no catch-up is queued beside it; the push is still requested.
    if (!a.bootstrap_pending) a.drain_pending = true;
    a.push_pending = true;
  } else if (std::holds_alternative<Kick>(cmd)) {
    push_now(a);
  } else if (std::holds_alternative<Resync>(cmd)) {
    auto resync = begin_resync(a);
    auto r = co_await std::move(resync);
    if (!r) failed(a, r.error());
  } else if (auto* in = std::get_if<Ingest>(&cmd)) {
    auto job = ingest(a, std::move(in->events));
    auto r = co_await std::move(job);
    if (!r) failed(a, r.error());
  } else if (auto* rc = std::get_if<ResolveConflict>(&cmd)) {
    auto job = resolve(a, rc->id, rc->keep_mine);
    auto r = co_await std::move(job);
    if (!r) failed(a, r.error());
    // The result is moved into the reply, so the error has to be logged before this line. This is
    // the one command here that answers its sender.
    rc->reply.send(std::move(r));
  }
}

}  // namespace kavdron_sync_core::actor
