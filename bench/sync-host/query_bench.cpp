// query_local of 100,000 rows x 10 columns to JSON text, beside better-sqlite3's
// `.all()` + `JSON.stringify` on the same file (bench/line-server, timed inside Node so the
// pipe is not in its figure), and the process's peak resident size after one such query
// and after 20.
//
// Each pair interleaved in one run:
//   kavdron_sync_host_query_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=8
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/value.hpp"

#include "bench/support/heap_counter.hpp"
#include "bench/support/line_child.hpp"
#include "bench/sync-host/bench_dir.hpp"
#include "kavdron_sync_host/commands.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/core/memory.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using kavdron_bench::must;
using nlohmann::json;
namespace rt = platform::rt;

// Measures one large query twice over: in this process through query_local, and in a Node child
// that reads the same database file. The host and its table are built once, on first use, and
// shared by all runs; the child is likewise started once and told to open the file after it has
// been filled. main() takes the resident memory figures before handing over to the benchmark
// library, because that peak can only rise.
constexpr int kRows = 100000;
// active is 0 or 1 and both callers bind min to 0, so every row matches while the filter and the
// parameter are still exercised.
constexpr const char* kSql = "SELECT * FROM products WHERE active >= :min";

kavdron_bench::BenchDir& bench_dir() {
  static kavdron_bench::BenchDir dir;
  return dir;
}

std::shared_ptr<kavdron_sync_host::Host> filled_host() {
  static std::shared_ptr<kavdron_sync_host::Host> host = [] {
    // Calling bench_dir() while this static is being built finishes the folder first, so at exit
    // the host is destroyed before its folder is removed.
    auto opened = rt::block_on(kavdron_sync_host::Host::open(bench_dir().path()));
    must(opened.ok(), "host");
    auto h = *opened;
    // Row 3 becomes p-3, SKU00000003, price 0.75, stock 3, cat-3, active 1. The 100000 in the SQL
    // has to equal kRows, from which the row rates are worked out.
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

// The answer's text, or none with the error on stderr.
std::size_t query_once(benchmark::State* state) {
  // On the first call filled_host() also builds the table, so callers that want a clean figure
  // call it beforehand, as main() does.
  auto r = rt::block_on(kavdron_sync_host::commands::query_local(filled_host(), kSql, platform::json::from_nlohmann(json{{"min", 0}})));
  if (!r) {
    if (state) state->SkipWithError(r.error().c_str());
    std::fprintf(stderr, "query_local: %s\n", r.error().c_str());
    // Zero stands for failure, which main() tests for; a successful answer is JSON text and so has
    // at least one byte.
    return 0;
  }
  return r->size();
}

// A high-water mark for the whole life of the process: it doesn't fall when memory is freed.
// ru_maxrss is taken as KiB, the unit Linux uses, so 204800 becomes 200 MiB.
double peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_QueryLocal100kRows10Columns(benchmark::State& state) {
  std::size_t bytes = 0;
  long long peak = 0;
  for (auto _ : state) {
    const auto held = kavdron_bench::heap::peak_during([&] { bytes = query_once(&state); });
    // Keeps the highest heap peak of the iterations, whereas bytes is simply that of the last one.
    peak = std::max(peak, static_cast<long long>(held));
  }
  state.counters["text_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["heap_peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_QueryLocal100kRows10Columns)->Unit(benchmark::kMillisecond)->Iterations(3);

// Gives null when better-sqlite3 is not installed, and the caller then skips its benchmark. The
// static keeps either outcome, so the child is started at most once and is not deleted.
kavdron_bench::LineChild* peer() {
  static kavdron_bench::LineChild* child = [] {
    const std::filesystem::path dir = KAVDRON_LINE_SERVER_DIR;
    if (!std::filesystem::exists(dir / "node_modules" / "better-sqlite3")) return static_cast<kavdron_bench::LineChild*>(nullptr);
    filled_host();  // the file exists and is filled
    auto* c = new kavdron_bench::LineChild({"node", (dir / "line_server.js").string()},
                                           {"PATH=/usr/local/bin:/usr/bin:/bin"});
    const json open = {{"id", 0},
                       {"cmd", "open"},
                       {"args",
                        {{"path", (bench_dir().path() / "guest.db").string()},
                         {"pragmas", {"journal_mode = WAL", "synchronous = NORMAL", "cache_size = -65536",
                                      "mmap_size = 536870912", "temp_store = MEMORY"}}}}};
    // One request is one line, so the newline has to be there. The reply is then compared as text,
    // and even another field order would count as a failure.
    const auto reply = c->call(open.dump() + "\n");
    must(reply == R"({"id":0,"ok":null})", "peer open");
    return c;
  }();
  return child;
}

void BM_BetterSqlite3AllAndStringify(benchmark::State& state) {
  auto* p = peer();
  if (p == nullptr) {
    state.SkipWithError("run `npm ci` in bench/line-server first");
    return;
  }
  const std::string line =
      json{{"id", 1}, {"cmd", "time_query"}, {"args", {{"sql", kSql}, {"params", {{"min", 0}}}}}}.dump() + "\n";
  json last;
  for (auto _ : state) {
    // Sending, waiting and parsing all happen here but stay out of the result, since only the time
    // the child reports is recorded: 250,000,000 ns is entered as 0.25 s.
    last = json::parse(p->call(line))["ok"];
    state.SetIterationTime(last["ns"].get<double>() / 1e9);
  }
  // Size and memory come from the last reply, not from an average.
  state.counters["text_MiB"] = last["bytes"].get<double>() / (1024.0 * 1024.0);
  state.counters["node_rss_MiB"] = last["rss"].get<double>() / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * kRows);
}
// UseManualTime makes the library use the times set in the loop in place of its own clock.
BENCHMARK(BM_BetterSqlite3AllAndStringify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // As the program's start-up does.
  platform::memory::bound_allocator();
  // The resident peak first, before any other run of this process has raised it.
  filled_host();
  // Read after the table has been filled, so the memory that filling took is in the base and not
  // laid to the first query.
  const double base = peak_rss_mib();
  must(query_once(nullptr) > 0, "query");
  const double after_one = peak_rss_mib();
  // Starts at 1 because one query has already run; 19 more make 20. A ratio near 1 in the line
  // below means that repeated queries don't keep raising the peak.
  for (int i = 1; i < 20; ++i) query_once(nullptr);
  const double after_twenty = peak_rss_mib();
  std::printf("peak RSS: %.1f MiB before any query, %.1f MiB after one, %.1f MiB after 20 (%.3fx)\n", base,
              after_one, after_twenty, after_twenty / after_one);
  // The flags are read only now, so the memory line is printed even if a filter leaves out all
  // benchmarks.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
