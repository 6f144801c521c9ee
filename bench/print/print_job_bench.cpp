// Time and peak heap of build_print_job for a typical receipt and for the
// largest label job (500 copies of a 150 mm label).
#include <benchmark/benchmark.h>

#include "bench/support/heap_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include "kavdron_print_core/escpos.hpp"

namespace {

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
    bool failed = false;
    peak = std::max(peak, kavdron_bench::heap::peak_during([&] {
      auto job = kavdron_print_core::build_print_job(json);
      if (!job) {
        state.SkipWithError(job.error().message.c_str());
        failed = true;
        return;
      }
      bytes = job->size();
      benchmark::DoNotOptimize(job->data());
    }));
    if (failed) return;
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


BENCHMARK_MAIN();
