/*
 * Runs SQL texts with named parameters and returns JSON, text or a count of changed rows. A text
 * is first prepared without touching the database, then run on a connection that comes from
 * Pool::run (awaited), Pool::run_here (in place, possibly without a result) or the caller.
 * Prepared work points into the caller's parameters, so these must stay put until the run ends.
 * Batches prepare all their entries before a transaction opens, and JSON decoding for a batch
 * entry closes the code.
 */
#include "kavdron_sync_host/db/ops.hpp"

#include <utility>

#include "db/batch_check.hpp"
#include "db/params.hpp"
#include "db/placement.hpp"
#include "db/rows.hpp"
#include "platform/sqlite/transaction.hpp"

namespace kavdron_sync_host::db::ops {

namespace {

using platform::sqlite::Connection;
using platform::sqlite::Error;

// A text's rewrite and the values its entries take, pointing into the caller's params.
struct Prepared {
  // Shared with the text cache, so the rewrite stays valid here even if the cache drops it.
  std::shared_ptr<const params::Rewrite> rewrite;
  // Matches rewrite->names by position; a null pointer marks a name the caller did not supply and
  // is bound as SQL NULL.
  std::vector<const Params*> args;
};

// The result points into `values`, which must outlive it and must not change meanwhile.
platform::Result<Prepared, std::string> prepare(std::string_view sql, const Params& values) {
  // SQLite stops reading at a NUL: the statements after it would be dropped unseen.
  if (sql.find('\0') != std::string_view::npos) return platform::err(std::string("SQL text must not hold a NUL character"));
  // For example ":a + :b + :a" becomes "?1 + ?2 + ?1" with the names a and b, so two values are
  // looked up for three uses.
  auto rewrite = params::cached_rewrite(sql);
  auto args = params::lookup(*rewrite, values);
  return Prepared{std::move(rewrite), std::move(args)};
}

// Returns the rows changed, summed over the statements of the text. A statement that changes
// nothing adds nothing: an UPDATE of 3 rows followed by a SELECT gives 3. A null `rows` still
// steps every statement to its end but drops the rows.
platform::Result<std::int64_t, Error> run(Connection& conn, const Prepared& p, placement::RowSink* rows) {
  return placement::run_text(conn, p.rewrite->sql, p.args, rows);
}

// The database work of each command over its prepared text, for Pool::run and Pool::run_here.
template <class Rows>
auto rows_of(const Prepared& p) {
  // Borrows the prepared text, so the caller must keep it until the pool has finished with the
  // lambda.
  return [&p](Connection& conn) -> platform::Result<Rows, Error> {
    // Rows gather in an object local to the call, so a failure half way returns the error and no
    // partial rows.
    Rows out;
    if (auto r = run(conn, p, &out); !r) return platform::err(std::move(r).error());
    return out;
  };
}

auto changes_of(const Prepared& p) {
  return [&p](Connection& conn) { return run(conn, p, nullptr); };
}

template <class Rows>
platform::rt::Task<platform::Result<Rows, std::string>> query_as(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                 std::string sql, Params params) {
  // `params` is this coroutine's own copy, kept in its frame, so the pointers taken here hold
  // across the await below.
  auto prepared = prepare(sql, params);
  if (!prepared) co_return platform::err(std::move(prepared).error());
  auto rows = co_await pool->run(rows_of<Rows>(*prepared));
  if (!rows) co_return platform::err(rows.error().display());
  co_return std::move(rows).value();
}

}  // namespace

platform::rt::Task<platform::Result<nlohmann::json, std::string>> query(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                       std::string sql, Params params) {
  auto rows = co_await query_as<rows::Tree>(std::move(pool), std::move(sql), std::move(params));
  if (!rows) co_return platform::err(std::move(rows).error());
  co_return std::move(*rows).take();
}

platform::rt::Task<platform::Result<std::string, std::string>> query_text(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                         std::string sql, Params params) {
  auto rows = co_await query_as<rows::Text>(std::move(pool), std::move(sql), std::move(params));
  if (!rows) co_return platform::err(std::move(rows).error());
  co_return std::move(*rows).take();
}

// Opens no transaction of its own, unlike execute_tx, so a text of several statements is not made
// all or nothing here.
platform::rt::Task<platform::Result<ExecuteResult, std::string>> execute(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                        std::string sql, Params params) {
  auto prepared = prepare(sql, params);
  if (!prepared) co_return platform::err(std::move(prepared).error());
  auto changed = co_await pool->run(changes_of(*prepared));
  if (!changed) co_return platform::err(changed.error().display());
  co_return ExecuteResult{*changed};
}

Here<std::string> query_text_here(platform::sqlite::Pool& pool, std::string_view sql, const Params& params) {
  auto prepared = prepare(sql, params);
  // A text that cannot be prepared is answered at once, without asking the pool, so this error
  // never turns into nullopt.
  if (!prepared) return platform::err(std::move(prepared).error());
  auto rows = pool.run_here(rows_of<rows::Text>(*prepared));
  // Three cases: no result from the pool gives nullopt, a failed run gives the error's text, and
  // the rest gives the rows.
  if (!rows) return std::nullopt;
  if (!*rows) return platform::err(rows->error().display());
  return std::move(**rows).take();
}

Here<ExecuteResult> execute_here(platform::sqlite::Pool& pool, std::string_view sql, const Params& params) {
  auto prepared = prepare(sql, params);
  if (!prepared) return platform::err(std::move(prepared).error());
  auto changed = pool.run_here(changes_of(*prepared));
  if (!changed) return std::nullopt;
  if (!*changed) return platform::err(changed->error().display());
  return ExecuteResult{**changed};
}

namespace {

// The batch's checks and rewrites, before anything runs.
platform::Result<std::vector<Prepared>, std::string> prepare_batch(const std::vector<ExecOp>& ops) {
  std::vector<Prepared> batch;
  batch.reserve(ops.size());
  for (const auto& op : ops) {
    // Checked for the whole batch up front: a COMMIT in the third entry refuses the batch before
    // the first has run.
    if (auto keyword = batch_check::cached_transaction_control(op.sql)) {
      return platform::err("`" + *keyword + "` is not allowed in a transaction batch: the batch is one transaction of its own");
    }
    auto prepared = prepare(op.sql, op.params);
    if (!prepared) return platform::err(std::move(prepared).error());
    // Each entry points into its op's params, so `ops` must outlive the batch and must not be
    // resized or altered while it is in use.
    batch.push_back(std::move(prepared).value());
  }
  return batch;
}

platform::Result<bool, Error> run_batch(Connection& conn, const std::vector<Prepared>& batch) {
  // An empty batch still begins and commits a transaction, and succeeds if both do.
  auto tx = platform::sqlite::Transaction::begin(conn);
  if (!tx) return platform::err(std::move(tx).error());
  for (const auto& entry : batch) {
    // The first failure ends the batch; the transaction rolls back as it goes out of scope.
    if (auto r = run(conn, entry, nullptr); !r) return platform::err(std::move(r).error());
  }
  if (auto r = tx->commit(); !r) return platform::err(r.error());
  // The value carries nothing; success or failure is what the callers look at.
  return true;
}

}  // namespace

platform::rt::Task<platform::Result<void, std::string>> execute_tx(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                  std::vector<ExecOp> ops) {
  auto batch = prepare_batch(ops);
  if (!batch) co_return platform::err(std::move(batch).error());
  // Both `ops` and `batch` live in this coroutine's frame, so the borrowed batch and the params it
  // points into last until the run is done.
  auto done = co_await pool->run([&batch](Connection& conn) { return run_batch(conn, *batch); });
  if (!done) co_return platform::err(done.error().display());
  co_return platform::Result<void, std::string>();
}

Here<void> execute_tx_here(platform::sqlite::Pool& pool, const std::vector<ExecOp>& ops) {
  auto batch = prepare_batch(ops);
  if (!batch) return platform::err(std::move(batch).error());
  auto done = pool.run_here([&batch](Connection& conn) { return run_batch(conn, *batch); });
  if (!done) return std::nullopt;
  if (!*done) return platform::err(done->error().display());
  return platform::Result<void, std::string>();
}

// For a caller that already holds a connection: the same checks and the same transaction as the
// pool forms, with no pool involved.
platform::Result<void, std::string> execute_tx_on(Connection& conn, const std::vector<ExecOp>& ops) {
  auto batch = prepare_batch(ops);
  if (!batch) return platform::err(std::move(batch).error());
  auto done = run_batch(conn, *batch);
  if (!done) return platform::err(done.error().display());
  return {};
}

}  // namespace kavdron_sync_host::db::ops

platform::Result<kavdron_sync_host::db::ops::ExecOp, std::string>
platform::json::Decode<kavdron_sync_host::db::ops::ExecOp>::read(const platform::json::Value& v) {
  platform::json::RecordReader r(v, "ExecOp", {"sql", "params"});
  kavdron_sync_host::db::ops::ExecOp op;
  platform::json::Object params;
  r.required("sql", op.sql);
  r.defaulted("params", params);
  // The reader fills a separate Object because op.params is a plain JSON value; its content is
  // moved across afterwards.
  op.params = std::move(params.value);
  return r.finish(std::move(op));
}

platform::Result<kavdron_sync_host::db::ops::ExecOp, std::string>
platform::json::Decode<kavdron_sync_host::db::ops::ExecOp>::take(platform::json::Value&& v) {
  // What read() accepts in its object form: "sql" once and a string, "params" at most once
  // and an object. Anything else, errors included, goes to read().
  if (!v.is_object()) return read(v);
  // Null means "not seen yet", which is how the loop notices a key given twice.
  platform::json::Value* sql = nullptr;
  platform::json::Value* params = nullptr;
  for (auto& [key, value] : v.as_object()) {
    // Picks which of the two pointers this key fills; another key picks none and is skipped.
    platform::json::Value** field = key == "sql" ? &sql : key == "params" ? &params : nullptr;
    if (field == nullptr) continue;
    if (*field != nullptr) return read(v);  // given twice: read() says so
    *field = &value;
  }
  if (sql == nullptr || !sql->is_string() || (params != nullptr && !params->is_object())) return read(v);
  kavdron_sync_host::db::ops::ExecOp op;
  // Moving starts after the last fallback, because read() needs `v` whole to decode it or to
  // report what is wrong.
  op.sql = std::move(sql->as_string());
  if (params != nullptr) op.params = std::move(*params);
  return op;
}
