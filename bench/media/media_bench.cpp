// The media cache's hot paths: resolving a hit from the index or the database, lookups
// while the index is rebuilt, downloads from a slow CDN, eviction, and the scheme's reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/support/heap_counter.hpp"
#include "cleanup.hpp"
#include "download.hpp"
#include "kavdron_media_core/protocol.hpp"
#include "kavdron_media_core/store.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/connection.hpp"
#include "shared.hpp"
#include "tests/support/http_server.hpp"

namespace fs = std::filesystem;
namespace rt = platform::rt;
using namespace kavdron_media_core;
using namespace std::chrono_literals;

namespace {

// Counts finished requests, good or bad alike, so a waiting loop ends even when a download fails.
// The counter is atomic because the waiting thread reads it while others may add to it.
class QuietSink final : public MediaSink {
 public:
  void cached(const std::string&, const std::string&) override { ++done; }
  void failed(const std::string&, const std::string&) override { ++done; }
  std::atomic<int> done{0};
};

// A store in its own directory, named after the process id. Two live objects in one process would
// share that path, so keep one at a time. dir must stay declared before root, whose initialiser
// uses it.
struct Bench {
  fs::path dir = fs::temp_directory_path() / ("kv-media-bench-" + std::to_string(::getpid()));
  fs::path root = dir / "kavdron_media";
  std::shared_ptr<QuietSink> sink = std::make_shared<QuietSink>();
  std::shared_ptr<MediaStore> store;

  Bench() {
    fs::remove_all(dir);
    auto s = rt::block_on(MediaStore::open(root, dir / "media_cache.db", UrlStyle{"kavdron-media://localhost"}, sink));
    if (!s) std::abort();
    store = *s;
  }
  ~Bench() { fs::remove_all(dir); }

  // Writes through a second connection, behind the store's back. The index in memory does not
  // learn of such changes until it is reloaded.
  void exec(const std::string& sql) {
    auto c = platform::sqlite::Connection::open(dir / "media_cache.db");
    if (!c || !c->exec(sql)) std::abort();
  }
  // n cached images "p<i>" with files of `size` bytes when `files`.
  void fill(int n, std::int64_t size, bool files) {
    // With files false the condition fails at once and only database rows are made, which keeps
    // large fills quick.
    for (int i = 0; i < n && files; ++i) {
      auto p = download::paths_for(root, MediaRequest{"p" + std::to_string(i), "v", "image", {}, {}});
      fs::create_directories(p.final_path.parent_path());
      std::ofstream(p.final_path) << std::string(static_cast<std::size_t>(size), 'x');
    }
    // One recursive query makes all rows instead of n inserts: n = 3 yields 0, 1 and 2. The first
    // row comes before the limit is tested, so n must be at least 1. last_accessed_at is the row
    // number, making p0 the least recently used.
    exec("WITH RECURSIVE i(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM i WHERE n + 1 < " + std::to_string(n) +
         ") INSERT INTO media_cache (normalized_path, variant, media_type, local_path, sha256_identity, size_bytes, "
         "status, last_accessed_at) SELECT 'p' || n, 'v', 'image', '" + root.string() +
         "/images/' || n, 'p' || n, " + std::to_string(size) + ", 'cached', n FROM i");
    if (files) {
      // The real paths, as the download worker writes them.
      for (int i = 0; i < n; ++i) {
        auto p = download::paths_for(root, MediaRequest{"p" + std::to_string(i), "v", "image", {}, {}});
        exec("UPDATE media_cache SET local_path = '" + p.local_path + "' WHERE normalized_path = 'p" + std::to_string(i) + "'");
      }
    }
    // Brings the index in line with the rows just written; without it the next lookup would not
    // find them there.
    rt::block_on(Shared::reload_index(store->shared()));
  }
};

rt::Task<void> resolve_n(std::shared_ptr<MediaStore> store, MediaRequest r, int n, bool drop_entry) {
  for (int i = 0; i < n; ++i) {
    // Removing the entry before each call keeps the index from answering, so the database has to.
    // The removal itself is part of the measured time.
    if (drop_entry) store->shared()->index.remove(r.key());
    auto out = co_await store->resolve(r);
    // An answer other than a hit would mean a different path is being timed, so the run ends.
    if (!out || out->status != "hit") std::abort();
  }
}

void resolve_hits(benchmark::State& state, bool from_database) {
  Bench b;
  b.fill(1, 1000, true);
  const MediaRequest r{"p0", "v", "image", {}, {}};
  // Many resolves share one block_on, so the cost of entering the runtime is spread over 1000 of
  // them.
  constexpr int kPerIteration = 1000;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rt::block_on(resolve_n(b.store, r, kPerIteration, from_database));
    spent += std::chrono::steady_clock::now() - t0;
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
  // Nanoseconds become microseconds per call: 5,000,000 ns over 2 iterations is 5000 / 2000 = 2.5.
  state.counters["us_per_resolve"] =
      static_cast<double>(spent.count()) / 1e3 / static_cast<double>(state.iterations() * kPerIteration);
}

void BM_ResolveIndexHit(benchmark::State& state) { resolve_hits(state, false); }
void BM_ResolveDatabaseHit(benchmark::State& state) { resolve_hits(state, true); }

// Lookups on one thread while another rebuilds a 50,000-entry index from the database.
void BM_LookupsDuringReload(benchmark::State& state) {
  Bench b;
  b.fill(50000, 1, false);
  auto shared = b.store->shared();
  std::atomic<bool> stop{false};
  std::atomic<int> reloads{0};
  // Rebuilds without a pause, so lookups keep meeting a reload in progress. The loop tests stop
  // only between rebuilds, so the join below may wait for one to finish.
  std::thread reloader([&] {
    while (!stop) {
      rt::block_on(Shared::reload_index(shared));
      ++reloads;
    }
  });
  std::vector<std::int64_t> ns;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      // Steps of five spread 10,000 lookups over the whole index, from p0 to p49995. The key is
      // built before the clock starts.
      const std::string key = "p" + std::to_string(i * 5);
      const auto t0 = std::chrono::steady_clock::now();
      auto e = shared->index.get(key);
      benchmark::DoNotOptimize(e);
      // The elapsed time is worked out before push_back runs, so growth of the vector does not
      // enter that sample.
      ns.push_back((std::chrono::steady_clock::now() - t0).count());
    }
  }
  stop = true;
  reloader.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(ns.size()));
  // Sorting makes the percentile a plain index: 20 iterations give 200,000 samples, and the p99 is
  // the one at 198,000.
  std::sort(ns.begin(), ns.end());
  state.counters["p99_lookup_us"] = static_cast<double>(ns[ns.size() * 99 / 100]) / 1e3;
  state.counters["worst_lookup_us"] = static_cast<double>(ns.back()) / 1e3;
  state.counters["reloads"] = reloads.load();
}

// 50 images and 10 videos from a CDN that answers each request after 200 ms.
void BM_CdnDownloads(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    kv_test::HttpServer cdn;
    cdn.start();
    auto slow = kv_test::ScriptedResponse::text(200, std::string(20000, 'm'));
    // The delay dominates the result, so the time mostly shows how many downloads overlap. Six at
    // once would need ten rounds of 200 ms, at least 2 s.
    slow.delay = 200ms;
    for (int i = 0; i < 60; ++i) cdn.on("/m" + std::to_string(i), slow);
    state.ResumeTiming();
    for (int i = 0; i < 60; ++i)
      download::enqueue(b.store->shared(), MediaRequest{"m" + std::to_string(i), "v", i < 50 ? "image" : "video", {},
                                                        cdn.url("/m" + std::to_string(i))});
    while (b.sink->done < 60) std::this_thread::sleep_for(1ms);
    state.PauseTiming();
    // Set anew in each iteration, so the reported peak is that of the last one.
    state.counters["peak_concurrency"] = static_cast<double>(cdn.peak_in_flight());
    state.ResumeTiming();
  }
}

void BM_Evict10000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    b.fill(10000, 1000, false);
    state.ResumeTiming();
    // Asks for 10,000,000 bytes, exactly what 10,000 rows of 1000 bytes hold, so every row has to
    // go. The rows have no files behind them, so deleting real files is not part of the figure.
    auto n = rt::block_on(cleanup::evict(b.store->shared(), "image", 10000LL * 1000));
    if (n != 10000) std::abort();
  }
}

void BM_SchemeServe(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  Bench b;
  fs::create_directories(b.root / "videos" / "ab");
  // The file is written straight to disk with no database row, since serve is given only the root
  // and the address. The temporary stream closes at the end of the statement, so the data is
  // flushed before the first read.
  std::ofstream(b.root / "videos" / "ab" / "f.mp4", std::ios::binary) << std::string(bytes, 'v');
  std::size_t peak = 0;
  for (auto _ : state) {
    // Keeps the highest peak over all iterations. The response lives inside the lambda, so its
    // body counts towards the peak.
    peak = std::max(peak, kavdron_bench::heap::peak_during([&] {
      auto r = protocol::serve(b.root, "kavdron-media://localhost/videos/ab/f.mp4");
      if (r.status != 200) std::abort();
      benchmark::DoNotOptimize(r);
    }));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}

}  // namespace

BENCHMARK(BM_ResolveIndexHit);
BENCHMARK(BM_ResolveDatabaseHit);
// Iteration counts are fixed for the benchmarks with costly set-up, so the library does not repeat
// it while searching for a suitable count.
BENCHMARK(BM_LookupsDuringReload)->Iterations(20);
BENCHMARK(BM_CdnDownloads)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evict10000)->Iterations(3)->Unit(benchmark::kMillisecond);
// The sizes are 1 MiB and 100 MiB, which shows whether peak heap grows with the file.
BENCHMARK(BM_SchemeServe)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
