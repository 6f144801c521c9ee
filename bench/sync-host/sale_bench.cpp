// A typical sale: 10 row writes and their 10 outbox rows in one all-or-nothing batch,
// through execute_local_transaction and through the SQLite C API on the same kind of file
// (same pragmas), side by side in one process. The figures with "Awaited" and
// "ThroughExecuteLocalTransaction" include the trips between threads (two and four).
//
// Each pair interleaved in one run:
//   kavdron_sync_host_sale_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=8
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/sync-host/bench_dir.hpp"
#include "bench/sync-host/sale.hpp"
#include "kavdron_sync_host/commands.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using kavdron_bench::must;
using nlohmann::json;
namespace rt = platform::rt;

using kavdron_bench::sale::kLineSql;
using kavdron_bench::sale::kLines;
using kavdron_bench::sale::kOutboxSql;
using kavdron_bench::sale::kSchema;
using kavdron_bench::sale::line;

std::vector<kavdron_sync_host::db::ExecOp> sale_ops(long sale) {
  std::vector<kavdron_sync_host::db::ExecOp> ops;
  for (int i = 0; i < kLines; ++i) {
    json row = line(sale, i);
    ops.push_back({kLineSql, row});
    ops.push_back({kOutboxSql, {{"shop_id", "shop-1"}, {"id", row["id"]}, {"payload", row}}});
  }
  return ops;
}

// A host on a fresh folder whose file holds the sale's tables.
std::shared_ptr<kavdron_sync_host::Host> sale_host(const kavdron_bench::BenchDir& dir) {
  auto opened = rt::block_on(kavdron_sync_host::Host::open(dir.path()));
  must(opened.ok(), "host");
  auto host = *opened;
  must(rt::block_on(host->db().execute(kSchema, json::object())).ok(), "schema");
  return host;
}

void BM_SaleThroughExecuteLocalTransaction(benchmark::State& state) {
  kavdron_bench::BenchDir dir;
  auto host = sale_host(dir);
  long sale = 0;
  for (auto _ : state) {
    auto r = rt::block_on(kavdron_sync_host::commands::execute_local_transaction(host, sale_ops(sale++)));
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kLines);
}
BENCHMARK(BM_SaleThroughExecuteLocalTransaction)->Unit(benchmark::kMicrosecond);

// The command's database work as its blocking thread runs it, on a connection of the host's
// pool held by the calling thread: the same thread model as the C API runs below.
void BM_SaleOnAPooledConnection(benchmark::State& state) {
  kavdron_bench::BenchDir dir;
  auto host = sale_host(dir);
  auto conn = rt::block_on(host->db().pool()->acquire());
  must(conn.ok(), "connection");
  long sale = 0;
  for (auto _ : state) {
    auto r = kavdron_sync_host::db::ops::execute_tx_on(**conn, sale_ops(sale++));
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kLines);
}
BENCHMARK(BM_SaleOnAPooledConnection)->Unit(benchmark::kMicrosecond);

// The same sale awaited from a task on the runtime, where the program's commands run.
rt::Task<void> sales_in_task(benchmark::State* state, std::shared_ptr<kavdron_sync_host::Host> host) {
  long sale = 0;
  for (auto _ : *state) {
    auto work = kavdron_sync_host::commands::execute_local_transaction(host, sale_ops(sale++));
    auto r = co_await std::move(work);
    if (!r) state->SkipWithError(r.error().c_str());
  }
}

void BM_SaleAwaitedInATask(benchmark::State& state) {
  kavdron_bench::BenchDir dir;
  auto host = sale_host(dir);
  rt::block_on(sales_in_task(&state, host));
  state.SetItemsProcessed(state.iterations() * 2 * kLines);
}
BENCHMARK(BM_SaleAwaitedInATask)->Unit(benchmark::kMicrosecond);

// The C API baseline: the same file settings, the same statements and values; with
// `cached` the two statements are prepared once, otherwise once per use as the page's
// texts are.
void raw_sale(benchmark::State& state, bool cached) {
  kavdron_bench::BenchDir dir;
  sqlite3* db = nullptr;
  must(sqlite3_open_v2((dir.path() / "raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
           SQLITE_OK,
       "open");
  sqlite3_busy_timeout(db, 5000);
  must(sqlite3_exec(db,
                    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"
                    "PRAGMA cache_size = -65536; PRAGMA mmap_size = 536870912; PRAGMA temp_store = MEMORY;",
                    nullptr, nullptr, nullptr) == SQLITE_OK,
       "pragmas");
  must(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK, "schema");
  const char* line_sql =
      "INSERT INTO sale_lines (id, sale_id, product_id, name, qty, unit_price, discount, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) ON CONFLICT(id) DO UPDATE SET qty = excluded.qty,"
      " unit_price = excluded.unit_price, discount = excluded.discount, updated_at = excluded.updated_at";
  const char* outbox_sql =
      "INSERT INTO sync_outbox (shop_id, table_name, row_id, operation, payload)"
      " VALUES (?1, 'sale_lines', ?2, 'upsert', ?3)";
  sqlite3_stmt* line_st = nullptr;
  sqlite3_stmt* outbox_st = nullptr;
  auto prepare = [&] {
    must(sqlite3_prepare_v2(db, line_sql, -1, &line_st, nullptr) == SQLITE_OK, "prepare line");
    must(sqlite3_prepare_v2(db, outbox_sql, -1, &outbox_st, nullptr) == SQLITE_OK, "prepare outbox");
  };
  auto finish = [&] {
    sqlite3_finalize(line_st);
    sqlite3_finalize(outbox_st);
  };
  if (cached) prepare();
  long sale = 0;
  for (auto _ : state) {
    must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (int i = 0; i < kLines; ++i) {
      json row = line(sale, i);
      const std::string payload = row.dump();
      if (!cached) prepare();
      auto text = [](sqlite3_stmt* st, int at, const json& v) {
        const auto& s = v.get_ref<const std::string&>();
        sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      };
      text(line_st, 1, row["id"]);
      text(line_st, 2, row["sale_id"]);
      text(line_st, 3, row["product_id"]);
      text(line_st, 4, row["name"]);
      sqlite3_bind_int64(line_st, 5, row["qty"].get<std::int64_t>());
      sqlite3_bind_double(line_st, 6, row["unit_price"].get<double>());
      sqlite3_bind_double(line_st, 7, row["discount"].get<double>());
      text(line_st, 8, row["now"]);
      must(sqlite3_step(line_st) == SQLITE_DONE, "line");
      sqlite3_reset(line_st);
      sqlite3_bind_text(outbox_st, 1, "shop-1", -1, SQLITE_STATIC);
      text(outbox_st, 2, row["id"]);
      sqlite3_bind_text(outbox_st, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
      must(sqlite3_step(outbox_st) == SQLITE_DONE, "outbox");
      sqlite3_reset(outbox_st);
      if (!cached) finish();
    }
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    ++sale;
  }
  if (cached) finish();
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * 2 * kLines);
}

void BM_SaleThroughCApiPreparedPerUse(benchmark::State& state) { raw_sale(state, false); }
void BM_SaleThroughCApiPreparedOnce(benchmark::State& state) { raw_sale(state, true); }
BENCHMARK(BM_SaleThroughCApiPreparedPerUse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaleThroughCApiPreparedOnce)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
