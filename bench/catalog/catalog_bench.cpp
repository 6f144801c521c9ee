// Loading a large catalogue and searching it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "app/src/commands/hydrate_catalog.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using platform::rt::block_on;

namespace {

std::shared_ptr<platform::sqlite::Pool> open_pool(const fs::path& path) {
  platform::sqlite::PoolOptions o;
  o.path = path;
  o.pragmas = {{"journal_mode", "WAL"},       {"foreign_keys", "ON"},    {"synchronous", "NORMAL"},
               {"cache_size", "-65536"},      {"mmap_size", "536870912"}, {"temp_store", "MEMORY"}};
  auto p = block_on(platform::sqlite::Pool::open(o));
  if (!p) std::abort();
  return *p;
}

void BM_HydrateCatalog100k(benchmark::State& state) {
  const kv_test::TempDir tmp("kv-catalog-bench");
  const fs::path dir = tmp / "run";
  std::uintmax_t db_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto pool = open_pool(dir / "shop.db");
    state.ResumeTiming();
    auto r = block_on(app_lib::commands::hydrate_catalog::run(pool, fs::path(KAVDRON_BENCH_RESOURCES)));
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    pool->close();
    pool.reset();
    db_bytes = 0;
    for (auto& e : fs::directory_iterator(dir)) db_bytes += e.file_size();
    state.ResumeTiming();
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["db_MiB"] = static_cast<double>(db_bytes) / (1024.0 * 1024.0);
  fs::remove_all(dir);
}
BENCHMARK(BM_HydrateCatalog100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProductPrefixSearch(benchmark::State& state) {
  const kv_test::TempDir tmp("kv-catalog-bench");
  const fs::path dir = tmp.path();
  auto pool = open_pool(dir / "shop.db");
  if (!block_on(app_lib::commands::hydrate_catalog::run(pool, fs::path(KAVDRON_BENCH_RESOURCES)))) std::abort();
  {
  auto conn = block_on(pool->acquire());
  auto st = (*conn)->prepare(
      "SELECT p.id, p.name FROM catalog_products_fts f JOIN catalog_products p ON p.id = f.product_id "
      "WHERE catalog_products_fts MATCH ? LIMIT 50");
  const char* terms[] = {"caf*", "choc*", "the*", "fro*", "bio*"};
  std::size_t i = 0, rows = 0;
  for (auto _ : state) {
    (void)st->reset();
    st->clear_bindings();
    (void)st->bind_text(1, terms[i++ % 5]);
    while (*st->step()) ++rows;
  }
  benchmark::DoNotOptimize(rows);
  }
  pool->close();
  fs::remove_all(dir);
}
BENCHMARK(BM_ProductPrefixSearch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
