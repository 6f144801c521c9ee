// The shop's actor against the local fake back end: a first download in 1000-row pages
// (with and without server latency, showing the prefetch overlap), the CPU the actor
// takes while it backs off, and the time from an ingest to its "sync:changed".
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/actor/cmd.hpp"
#include "kavdron_sync_core/manager.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace core = kavdron_sync_core;
using platform::rt::block_on;

struct ReadySink : core::status::EventSink {
  std::atomic<bool> full{false};
  std::atomic<bool> uploaded{false};  // the outbox was seen queued, then empty
  std::atomic<bool> queued{false};
  std::atomic<bool> caught_up{false};
  void status(const core::status::Status& s) override {
    if (s.readiness == core::status::Readiness::Full && s.progress == 100) full = true;
    if (s.pending > 0) queued = true;
    if (queued && s.pending == 0) uploaded = true;
    if (s.last_synced_at) caught_up = true;
  }
  std::atomic<int> changes{0};  // "sync:changed" reports naming products
  void changed(std::string_view, const std::vector<std::string>& tables) override {
    if (std::find(tables.begin(), tables.end(), "products") != tables.end()) ++changes;
  }
  void auth_needed() override {}
  void realtime(std::string_view, const std::vector<std::string>&) override {}
};

// Pages of `rows` product rows, 1000 a page, built once.
std::vector<std::string> pages(std::size_t rows) {
  std::vector<std::string> out;
  for (std::size_t from = 0; from < rows; from += 1000) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = from; i < std::min(rows, from + 1000); ++i) {
      list.push_back({{"id", "p" + std::to_string(i)}, {"name", "Product " + std::to_string(i)}, {"price", i % 97},
                      {"updated_at", "2026-11-30T10:00:00.000Z"}});
    }
    nlohmann::json page = {{"rows", list}, {"has_more", from + 1000 < rows}};
    if (from + 1000 < rows) page["next_cursor"] = std::to_string(from / 1000 + 1);
    out.push_back(page.dump());
  }
  return out;
}

struct Shop {
  kv_test::TempDir dir{"kv-actor-bench"};
  std::shared_ptr<platform::sqlite::Pool> pool;
  std::shared_ptr<ReadySink> sink = std::make_shared<ReadySink>();
  std::shared_ptr<core::SyncManager> manager;

  void exec(const std::string& sql) {
    auto done = block_on(pool->run([sql](platform::sqlite::Connection& c) { return c.exec(sql); }));
    if (!done) std::abort();
  }
  // Downloaded and caught up at 0/1; `rows` outbox rows queued for products "q<n>".
  void downloaded(std::size_t rows) {
    exec("INSERT INTO sync_meta VALUES ('s1','bootstrap_done','1'),('s1','readiness','full'),('s1','last_lsn','0/1'),"
         "('s1','synced_tables','[\"products\"]')");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
         ") INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload) "
         "SELECT 's1', 'products', 'upsert', 'q' || i, json_object('id', 'q' || i, 'name', 'local') FROM n");
  }

  explicit Shop(const std::string& base) {
    platform::sqlite::PoolOptions o;
    o.path = dir.path() / "shop.db";
    o.pragmas = {{"journal_mode", "WAL"}, {"synchronous", "NORMAL"}};
    pool = block_on(platform::sqlite::Pool::open(o)).value();
    auto made = block_on(pool->run([](platform::sqlite::Connection& c) {
      return c.exec("CREATE TABLE products (id TEXT PRIMARY KEY, name TEXT, price INTEGER, updated_at TEXT)");
    }));
    if (!made) std::abort();
    manager = block_on(core::SyncManager::create({base, {"products"}, {}, std::nullopt}, pool, sink)).value();
    manager->auth().set(core::auth::Token{"tok", 0});
  }
  ~Shop() {
    manager->deactivate();
    manager.reset();
    pool->close();
  }
};

// Each iteration times one activation of a fresh shop (`queued` outbox rows when not
// negative) until `done` holds of its sink.
template <class Done>
void time_activations(benchmark::State& state, const std::string& base, long queued, Done done) {
  for (auto _ : state) {
    state.PauseTiming();
    auto shop = std::make_unique<Shop>(base);
    if (queued >= 0) shop->downloaded(static_cast<std::size_t>(queued));
    state.ResumeTiming();
    if (!block_on(shop->manager->activate("s1"))) std::abort();
    while (!done(*shop->sink)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.PauseTiming();
    shop.reset();
    state.ResumeTiming();
  }
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_FirstDownload(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto latency = std::chrono::milliseconds(state.range(1));
  const auto bodies = pages(rows);
  kv_test::HttpServer server;
  server.start();
  server.on("/v1/shops/s1/sync/info",
            kv_test::ScriptedResponse::json(200, R"({"current_lsn":"0/1","tables":[{"name":"products","row_count":)" +
                                                     std::to_string(rows) + "}]}"));
  server.on("/v1/shops/s1/sync/table", [&](const kv_test::ServedRequest& r) {
    auto at = r.query.find("cursor=");
    std::size_t page = at == std::string::npos ? 0 : std::stoul(r.query.substr(at + 7));
    auto answer = kv_test::ScriptedResponse::json(200, bodies[page]);
    answer.delay = latency;
    return answer;
  });
  server.on("/v1/shops/s1/sync/delta", kv_test::ScriptedResponse::json(200, R"({"events":[]})"));
  time_activations(state, server.base_url(), -1, [](const ReadySink& s) { return s.full.load(); });
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
  state.counters["ms_per_page"] = benchmark::Counter(static_cast<double>(bodies.size()) * state.iterations() / 1000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_FirstDownload)->Args({100000, 0})->Args({20000, 0})->Args({20000, 100})->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(3);

// Process CPU over one second of real time while the shop's every step fails with 503.
void BM_CpuWhileBackingOff(benchmark::State& state) {
  kv_test::HttpServer server;
  server.start();
  server.on("/v1/shops/s1/sync/info", kv_test::ScriptedResponse::text(503, ""));
  for (auto _ : state) {
    auto shop = std::make_unique<Shop>(server.base_url());
    if (!block_on(shop->manager->activate("s1"))) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first failure and its back-off
    const std::clock_t cpu0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu_s = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_percent"] = 100.0 * cpu_s / wall_s;
    state.counters["requests"] = static_cast<double>(server.request_count());
  }
}
BENCHMARK(BM_CpuWhileBackingOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One batch of 200 queued rows: marked, sent, answered and recorded.
void BM_PushRoundTrip(benchmark::State& state) {
  kv_test::HttpServer server;
  server.start();
  nlohmann::json results = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) results.push_back({{"index", i}, {"ok", true}});
  server.on("/v1/shops/s1/sync/push",
            kv_test::ScriptedResponse::json(200, nlohmann::json({{"results", results}}).dump()));
  server.on("/v1/shops/s1/sync/delta", kv_test::ScriptedResponse::json(200, R"({"events":[]})"));
  server.on("/v1/shops/s1/sync/info", kv_test::ScriptedResponse::json(200, R"({"current_lsn":"0/1","tables":[]})"));
  // 199 rows: one batch that is not full, so no second push follows.
  time_activations(state, server.base_url(), 199, [](const ReadySink& s) { return s.uploaded.load(); });
}
BENCHMARK(BM_PushRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A catch-up of 20 pages of 500 events while 10,000 outbox rows are queued for other rows.
void BM_DeltaPagesWithAQueuedOutbox(benchmark::State& state) {
  constexpr int kPages = 20;
  std::vector<std::string> bodies;
  for (int p = 0; p < kPages; ++p) {
    nlohmann::json events = nlohmann::json::array();
    for (int i = 0; i < 500; ++i) {
      const int n = p * 500 + i;
      events.push_back({{"event", "UPDATE"},
                        {"table", "products"},
                        {"row", {{"id", "p" + std::to_string(n)}, {"name", "Product"}, {"price", n % 97}}},
                        {"lsn", "0/" + std::to_string(n + 2)}});
    }
    nlohmann::json page = {{"events", events}, {"has_more", p + 1 < kPages}, {"next_after_id", p + 1 < kPages ? p + 1 : 0}};
    bodies.push_back(page.dump());
  }
  kv_test::HttpServer server;
  server.start();
  server.on("/v1/shops/s1/sync/delta", [&](const kv_test::ServedRequest& r) {
    auto at = r.query.find("after_id=");
    std::size_t page = at == std::string::npos ? 0 : std::stoul(r.query.substr(at + 9));
    return kv_test::ScriptedResponse::json(200, bodies[page]);
  });
  server.on("/v1/shops/s1/sync/info", kv_test::ScriptedResponse::json(200, R"({"current_lsn":"0/1","tables":[]})"));
  // Refused: the queue stays queued and the push backs off while the catch-up runs.
  server.on("/v1/shops/s1/sync/push", kv_test::ScriptedResponse::text(503, ""));
  time_activations(state, server.base_url(), 10000, [](const ReadySink& s) { return s.caught_up.load(); });
  state.SetItemsProcessed(state.iterations() * kPages * 500);
}
BENCHMARK(BM_DeltaPagesWithAQueuedOutbox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// From sending an Ingest of one new row to the "sync:changed" report naming its table, on a
// downloaded shop at rest. The names wait for the 120 ms changed-table flush, so each send
// comes at another point of its period; max_ms is the slowest of them.
void BM_IngestToChanged(benchmark::State& state) {
  kv_test::HttpServer server;
  server.start();
  server.on("/v1/shops/s1/sync/delta", kv_test::ScriptedResponse::json(200, R"({"events":[]})"));
  server.on("/v1/shops/s1/sync/info", kv_test::ScriptedResponse::json(200, R"({"current_lsn":"0/1","tables":[]})"));
  server.on("/v1/shops/s1/sync/push", kv_test::ScriptedResponse::json(200, R"({"results":[{"index":0,"ok":true}]})"));
  Shop shop(server.base_url());
  shop.downloaded(1);
  if (!block_on(shop.manager->activate("s1"))) std::abort();
  // The push comes first, the catch-up after it: then the shop is at rest.
  while (!shop.sink->caught_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double max_ms = 0;
  int n = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(n * 37 % 120));
    core::types::SyncEvent e{"INSERT", "products", nlohmann::json{{"id", "i" + std::to_string(n++)}, {"name", "new"}},
                             std::nullopt, "", ""};
    const int before = shop.sink->changes;
    const auto t0 = std::chrono::steady_clock::now();
    if (!shop.manager->send("s1", core::actor::Ingest{{std::move(e)}})) std::abort();
    while (shop.sink->changes == before) std::this_thread::sleep_for(std::chrono::microseconds(50));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(ms / 1000.0);
    max_ms = std::max(max_ms, ms);
  }
  using Count = platform::Result<std::int64_t, platform::sqlite::Error>;
  auto written = block_on(shop.pool->run([](platform::sqlite::Connection& c) -> Count {
    auto st = c.prepare("SELECT count(*) FROM products");
    if (!st) return platform::err(st.error());
    if (auto row = st->step(); !row) return platform::err(row.error());
    return st->column_int64(0);
  }));
  if (!written || *written != n) std::abort();  // every ingest wrote its row
  state.counters["max_ms"] = max_ms;
}
BENCHMARK(BM_IngestToChanged)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
