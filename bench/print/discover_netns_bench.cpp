// The time of a discovery sweep of a /24 where no host answers, with the real
// time-outs, inside a network namespace of its own (192.168.77.0/24 on loopback).
#include <benchmark/benchmark.h>

#include "kavdron_print_core/discover.hpp"
#include "tests/support/netns.hpp"

namespace {

void BM_SweepSilentSlash24(benchmark::State& state) {
  if (!kv_test::in_private_netns()) {
    state.SkipWithError("not in a private network namespace");
    return;
  }
  namespace d = kavdron_print_core::discover;
  for (auto _ : state) benchmark::DoNotOptimize(d::scan([] { return d::local_address(); }));
}
BENCHMARK(BM_SweepSilentSlash24)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  kv_test::reexec_in_private_netns(argc, argv);
  // Only this machine's address exists; every other host of the /24 stays silent.
  kv_test::ip("link set lo up");
  kv_test::ip("addr add 192.168.77.5/32 dev lo");
  kv_test::ip("route add default dev lo src 192.168.77.5");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
