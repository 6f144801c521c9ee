// query_local of 100,000 rows x 10 columns: time, and the peak of heap bytes held while
// the answer is built (counted through operator new) and the process's peak resident size.
#include <benchmark/benchmark.h>

#include "bench/support/heap_counter.hpp"
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/sync-host/bench_dir.hpp"
#include "kavdron_sync_host/commands.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

}  // namespace


namespace {

using kavdron_bench::must;
using nlohmann::json;
namespace rt = platform::rt;

constexpr int kRows = 100000;

// Both runs share one filled file; the first run of the process reports the resident peak
// of a single answer (later runs can land in other threads' malloc arenas).
kavdron_bench::BenchDir& bench_dir() {
  static kavdron_bench::BenchDir dir;
  return dir;
}

std::shared_ptr<kavdron_sync_host::Host> filled_host() {
  static std::shared_ptr<kavdron_sync_host::Host> host = [] {
    auto opened = rt::block_on(kavdron_sync_host::Host::open(bench_dir().path()));
    must(opened.ok(), "host");
    auto h = *opened;
    must(rt::block_on(h->db().execute(
                          "CREATE TABLE products (id TEXT PRIMARY KEY, name TEXT, sku TEXT, price REAL, cost REAL,"
                          " stock INTEGER, category TEXT, active INTEGER, sync_seq INTEGER, updated_at TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
                          " INSERT INTO products SELECT 'p-' || i, 'Product ' || i, 'SKU' || printf('%08d', i),"
                          " i * 0.25, i * 0.2, i % 500, 'cat-' || (i % 40), i % 2, i,"
                          " '2025-03-14T09:05:07.123Z' FROM n",
                          json::object()))
             .ok(),
         "fill");
    return h;
  }();
  return host;
}

void BM_QueryLocal100kRows10Columns(benchmark::State& state) {
  auto host = filled_host();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  long long peak_delta = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    bool failed = false;
    const auto held = kavdron_bench::heap::peak_during([&] {
      auto r = rt::block_on(kavdron_sync_host::commands::query_local(
          host, "SELECT * FROM products WHERE active >= :min", json{{"min", 0}}));
      if (!r) {
        state.SkipWithError(r.error().c_str());
        failed = true;
        return;
      }
      rows = r->empty() ? 0 : static_cast<std::size_t>(std::count(r->begin(), r->end(), '{'));
      benchmark::DoNotOptimize(r);
    });
    if (failed) break;
    peak_delta = std::max(peak_delta, static_cast<long long>(held));
  }
  must(rows == kRows, "row count");
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["heap_peak_MiB"] = static_cast<double>(peak_delta) / (1024.0 * 1024.0);
  state.counters["rss_growth_MiB"] = static_cast<double>(ru.ru_maxrss - before.ru_maxrss) / 1024.0;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_QueryLocal100kRows10Columns)->Name("QueryLocal100kRows10Columns/first")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QueryLocal100kRows10Columns)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
