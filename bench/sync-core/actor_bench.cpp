// The shop's actor against the local fake back end: a first download in 1000-row pages
// (with and without server latency, showing the prefetch overlap), and the CPU the actor
// takes while it backs off.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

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
  void status(const core::status::Status& s) override {
    if (s.readiness == core::status::Readiness::Full && s.progress == 100) full = true;
  }
  void changed(std::string_view, const std::vector<std::string>&) override {}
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
  for (auto _ : state) {
    state.PauseTiming();
    auto shop = std::make_unique<Shop>(server.base_url());
    state.ResumeTiming();
    if (!block_on(shop->manager->activate("s1"))) std::abort();
    while (!shop->sink->full) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.PauseTiming();
    shop.reset();
    state.ResumeTiming();
  }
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

}  // namespace

BENCHMARK_MAIN();
