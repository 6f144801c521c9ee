// Time and peak heap of build_print_job for a typical receipt and for the
// largest label job (500 copies of a 150 mm label).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include "packages/print-core/src/escpos.hpp"

namespace {

// Heap accounting: every allocation carries its size in a header.
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  const std::size_t now = g_current.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p + kHeader;
}

void counted_free(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  g_current.fetch_sub(*reinterpret_cast<std::size_t*>(p));
  std::free(p);
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kLabel = R"({"paperMm":80,"blocks":[
  {"type":"text","text":"Kavdron Corner Shop","align":"center","bold":true,"size":"large"},
  {"type":"text","text":"Olive oil, extra virgin 750 ml","align":"center","size":"huge"},
  {"type":"divider"},
  {"type":"row","left":"Price","right":"7.80","bold":true,"size":"huge"},
  {"type":"row","left":"Per litre","right":"10.40"},
  {"type":"space","dots":24},
  {"type":"qr","data":"https://kavdron.example/p/olive-oil-750"},
  {"type":"space","dots":24},
  {"type":"barcode","data":"5012345678900","heightDots":120}],
  "label":{"heightMm":150,"copies":500,"offsetMm":4}})";

void run(benchmark::State& state, const std::string& json) {
  // The fonts are parsed once per process; keep that out of the figures.
  benchmark::DoNotOptimize(kavdron_print_core::build_print_job(json));
  std::size_t bytes = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_current.load();
    g_peak.store(base);
    auto job = kavdron_print_core::build_print_job(json);
    if (!job) {
      state.SkipWithError(job.error().message.c_str());
      return;
    }
    bytes = job->size();
    benchmark::DoNotOptimize(job->data());
    peak = std::max(peak, g_peak.load() - base);
  }
  state.counters["job_bytes"] = static_cast<double>(bytes);
  // C++ allocations only; the C decoders' malloc calls show in the process's peak RSS.
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_kib"] = static_cast<double>(usage.ru_maxrss);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_TypicalReceipt(benchmark::State& state) { run(state, read_file(KV_RECEIPT_JSON)); }
void BM_Label150mm500Copies(benchmark::State& state) { run(state, kLabel); }

BENCHMARK(BM_TypicalReceipt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Label150mm500Copies)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

BENCHMARK_MAIN();
