/*
 * Sends a shop's pending outbox rows to the server, one batch per step. push_step checks that
 * something waits, gets a token and calls flush_once, which claims rows with take_batch, pushes
 * them and then records the answer or puts the batch back. A row's status carries the state
 * between these stages: pending, then syncing while the request runs, then whatever the answer
 * decides. The order of rows in the batch matters throughout, because the server's results refer
 * to rows by index.
 */
#include <algorithm>

#include "actor/actor.hpp"
#include "outbox/counts.hpp"
#include "outbox/result_update.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/transaction.hpp"
#include "pool_ops.hpp"
#include "sql_exec.hpp"

namespace kavdron_sync_core::outbox {

using platform::rt::Task;
using platform::sqlite::Connection;

namespace {

// Serves both as the LIMIT of the query and as the test for a full batch in flush_once, so the two
// must stay the same number.
constexpr std::int64_t kBatch = 200;

// Puts sep between parts: "3" and "7" with a comma give "3,7". An empty part at the front adds no
// separator.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// rows are in ascending id order, and their positions must not change before record_answer has
// matched the results to them.
struct Batch {
  std::vector<OutboxRow> rows;
  std::vector<types::PushTurn> turns;
};

// The oldest pending rows, marked syncing, with the turns they name.
SyncResult<Batch> take_batch(Connection& c, const std::string& shop) {
  Batch b;
  {
    // The inner block ends the reading statement before the same table is updated below.
    auto st = c.prepare(
        "SELECT id, table_name, operation, row_id, payload, known_updated_at, base, attempt_count, turn_id, created_at\n"
        "FROM sync_outbox WHERE shop_id = ? AND status = 'pending' ORDER BY id ASC LIMIT ?");
    if (!st) return platform::err(db_error(st.error()));
    if (auto r = st->bind_text(1, shop); !r) return platform::err(db_error(r.error()));
    if (auto r = st->bind_int64(2, kBatch); !r) return platform::err(db_error(r.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return platform::err(db_error(row.error()));
      if (!*row) break;
      auto read = OutboxRow::read(*st);
      if (!read) return platform::err(db_error(read.error()));
      b.rows.push_back(std::move(read).value());
    }
  }
  if (b.rows.empty()) return b;
  // The ids come from the database as integers, so they go into the text as they are.
  const auto ids = joined(types::batch_id_texts(b.rows), ",");
  auto marked = sql::exec(c, "UPDATE sync_outbox SET status = 'syncing', updated_at = "
                             "strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id IN (" + ids + ")");
  if (!marked) return platform::err(std::move(marked).error());
  auto turn_ids = types::batch_turn_ids(b.rows);
  // Several rows can name one turn, and std::unique drops only neighbouring duplicates, so sorting
  // comes first: t2, t1, t2 becomes t1, t2. Placeholders and bindings below both follow this
  // shortened list.
  std::sort(turn_ids.begin(), turn_ids.end());
  turn_ids.erase(std::unique(turn_ids.begin(), turn_ids.end()), turn_ids.end());
  if (turn_ids.empty()) return b;
  std::vector<std::string> marks(turn_ids.size(), "?");
  // Turn ids are text and are therefore bound, unlike the row ids above. An id without a row in
  // sync_turns is simply absent from the batch's turns.
  auto st = c.prepare("SELECT id, seller_id, started_at FROM sync_turns WHERE id IN (" + joined(marks, ",") + ")");
  if (!st) return platform::err(db_error(st.error()));
  for (std::size_t i = 0; i < turn_ids.size(); ++i) {
    // SQLite numbers its parameters from 1, the vector from 0.
    if (auto r = st->bind_text(static_cast<int>(i) + 1, turn_ids[i]); !r) return platform::err(db_error(r.error()));
  }
  for (;;) {
    auto row = st->step();
    if (!row) return platform::err(db_error(row.error()));
    if (!*row) break;
    auto turn = types::PushTurn::read(*st);
    if (!turn) return platform::err(db_error(turn.error()));
    b.turns.push_back(std::move(turn).value());
  }
  return b;
}

// Applies all results in one transaction, so the batch is recorded as a whole or not at all.
// begin_immediate takes SQLite's write lock at the start instead of at the first update.
SyncResult<void> record_answer(Connection& c, const std::vector<OutboxRow>& rows, const types::PushResponse& answer) {
  auto tx = platform::sqlite::Transaction::begin_immediate(c);
  if (!tx) return platform::err(db_error(tx.error()));
  std::vector<bool> answered(rows.size(), false);
  for (const auto& result : answer.results) {
    // The index comes from the response, so one beyond the batch is skipped before it can reach
    // rows or answered.
    if (result.index >= rows.size()) continue;
    const auto& row = rows[result.index];
    answered[result.index] = true;
    auto update = result_update(result, row.attempt_count);
    apply::Args args;
    for (const auto& v : update.values) {
      if (v) args.emplace_back(*v);
      else args.emplace_back(std::monostate{});
    }
    // The id goes last because the WHERE placeholder follows those of the clause. A conflict thus
    // binds three values: server row, conflict fields, id.
    args.emplace_back(row.id);
    if (auto r = sql::exec(c, result_update_sql(update.clause), args); !r) return platform::err(std::move(r).error());
  }
  // Rows the response left out go back to pending with no attempt counted. With three rows and
  // results for 0 and 2, row 1 is sent again later. The status test leaves alone a row that is no
  // longer syncing.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (answered[i]) continue;
    auto r = sql::exec(c,
                       "UPDATE sync_outbox SET status = 'pending', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
                       "WHERE id = ? AND status = 'syncing'",
                       {rows[i].id});
    if (!r) return platform::err(std::move(r).error());
  }
  if (auto done = tx->commit(); !done) return platform::err(db_error(done.error()));
  return {};
}

// The batch back to pending after the request failed as a whole. A refused token or a
// rate limit says nothing about the rows, so only other failures count an attempt.
SyncResult<std::int64_t> put_back(Connection& c, const std::vector<OutboxRow>& rows, const SyncError& e) {
  const auto ids = joined(types::batch_id_texts(rows), ",");
  // Null when the error is not an HTTP one, hence the pointer tests below.
  const auto* http = e.get<SyncError::Http>();
  const std::string where = " WHERE id IN (" + ids + ") AND status = 'syncing'";
  if (e.is<SyncError::NoToken>() || (http && (http->status == 401 || http->status == 429))) {
    return sql::exec(c, "UPDATE sync_outbox SET status = 'pending', updated_at = "
                        "strftime('%Y-%m-%dT%H:%M:%fZ','now')" + where);
  }
  // A 503 is stored as server_error; a transport failure, a decoding failure or an HTTP status
  // below 500, such as 400, is stored as network.
  const std::string issue = http && http->status >= 500 ? "server_error" : "network";
  return sql::exec(c,
                   "UPDATE sync_outbox SET status = 'pending', attempt_count = attempt_count + 1, issue_type = ?, "
                   "last_error = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')" + where,
                   {issue, e.display()});
}

// sent means the server answered and the answer was recorded. full means the batch reached kBatch,
// so more rows may be waiting. Both stay false when there was nothing to claim.
struct Flushed {
  bool sent = false;
  bool full = false;
};

// Database work runs in separate on_pool calls before and after the request, so none of them spans
// the network wait. The lambdas may capture locals by reference because each call is awaited while
// this coroutine's frame is alive.
Task<SyncResult<Flushed>> flush_once(std::shared_ptr<SyncShared> shared, std::string shop, std::string token) {
  auto batch = co_await on_pool<Batch>(shared->pool, [&](Connection& c) { return take_batch(c, shop); });
  if (!batch) co_return platform::err(std::move(batch).error());
  if (batch->rows.empty()) co_return Flushed{};
  auto body = types::push_body(types::PushMutation::from_outbox(batch->rows), batch->turns);
  auto request = shared->api.push(token, shop, std::move(body));
  auto answer = co_await std::move(request);
  if (!answer) {
    const auto e = answer.error();
    auto back = co_await on_pool<std::int64_t>(shared->pool,
                                               [&](Connection& c) { return put_back(c, batch->rows, e); });
    if (!back) co_return platform::err(std::move(back).error());
    // The caller gets the request's own error even though the rows were put back successfully.
    co_return platform::err(e);
  }
  auto recorded = co_await on_pool<void>(shared->pool,
                                         [&](Connection& c) { return record_answer(c, batch->rows, *answer); });
  if (!recorded) co_return platform::err(std::move(recorded).error());
  co_return Flushed{true, batch->rows.size() == static_cast<std::size_t>(kBatch)};
}

}  // namespace
}  // namespace kavdron_sync_core::outbox

namespace kavdron_sync_core::actor {

using platform::rt::Task;

// Asks for a token only when rows are waiting. On an error it returns early and leaves
// push_pending as it was, so the flag changes only after a completed flush or when nothing waits.
Task<SyncResult<Outcome>> push_step(Actor& a) {
  auto before = co_await outbox::counts(a.shared->pool, a.shop_id);
  if (!before) co_return platform::err(std::move(before).error());
  if (before->pending == 0) {
    a.push_pending = false;
    co_return Outcome::Nothing;
  }
  auto token = step_token(a);
  auto t = co_await std::move(token);
  if (!t) co_return platform::err(std::move(t).error());
  auto flush = outbox::flush_once(a.shared, a.shop_id, *t);
  auto flushed = co_await std::move(flush);
  if (!flushed) co_return platform::err(std::move(flushed).error());
  // Stays set after a full batch so that another step follows. With 450 rows the batches hold 200,
  // 200 and 50, and the third clears the flag.
  a.push_pending = flushed->full;
  auto after = co_await outbox::counts(a.shared->pool, a.shop_id);
  if (!after) co_return platform::err(std::move(after).error());
  a.emitter->outbox_counts(after->pending, after->conflicts);
  // The count above includes syncing rows while take_batch claims only pending ones, so a flush
  // can find nothing to send.
  co_return flushed->sent ? Outcome::Done : Outcome::Nothing;
}

}  // namespace kavdron_sync_core::actor
