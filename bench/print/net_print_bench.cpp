// Throughput of a network print to the local fake printer, and the time of a
// discovery sweep of 127.0.0.0/24 where nothing listens.
#include <benchmark/benchmark.h>

#include "kavdron_print_core/discover.hpp"
#include "kavdron_print_core/net.hpp"
#include "tests/support/fake_printer.hpp"

namespace {

void BM_NetPrint1MB(benchmark::State& state) {
  kv_test::FakePrinter printer;
  printer.reply(4, 0x12);
  printer.reply(2, 0x12);
  const std::vector<std::uint8_t> job(1 << 20, 0x55);
  std::size_t done = 0;
  for (auto _ : state) {
    auto r = kavdron_print_core::net::print(printer.address(), job);
    if (!r) state.SkipWithError(r.error().display().c_str());
    ++done;
    printer.wait_closed(done);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job.size()));
}
BENCHMARK(BM_NetPrint1MB)->Unit(benchmark::kMillisecond);

void BM_SweepRefusingLoopback(benchmark::State& state) {
  namespace d = kavdron_print_core::discover;
  d::SweepOptions o;
  o.port = 9;  // discard: nothing listens on loopback here, every connect is refused at once
  for (auto _ : state) benchmark::DoNotOptimize(d::sweep(d::hosts({127, 0, 0, 1}), o));
}
BENCHMARK(BM_SweepRefusingLoopback)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
