// Pacing of a 72 KB Bluetooth LE job at an ATT MTU of 23 (20-byte writes without response,
// 5 ms apart) against the fake BlueZ on a private bus. The paced figure is
// 3687 writes x 5 ms = 18.435 s; "overrun" is how far the real time of the writes lies beyond it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "kavdron_print_core/ble.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/fake_bluez.hpp"
#include "tests/support/private_bus.hpp"

namespace {

namespace ble = kavdron_print_core::ble;

void BM_BlePacing72KB(benchmark::State& state) {
  kv_test::PrivateBus bus;
  kv_test::FakeDevice device{"AA:BB:CC:DD:EE:01", "Printer", -60, 23, {}};
  device.services = {{"0000ff00-0000-1000-8000-00805f9b34fb",
                      {{"0000ff02-0000-1000-8000-00805f9b34fb", {"write-without-response"}}}}};
  kv_test::FakeBluez fake(bus.address(), {device});
  ble::Timing timing;
  timing.settle_without_response = std::chrono::milliseconds(0);
  auto bt = std::make_shared<ble::Bluetooth>(ble::bluez(bus.address()), timing);
  const std::vector<std::uint8_t> job(72 * 1024, 0x55);
  const std::size_t writes = (job.size() + 19) / 20;
  const double paced = static_cast<double>(writes) * 0.005;
  double overrun = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = platform::rt::block_on(bt->send("00000000-0000-0000-0000-aabbccddee01", job));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!r) state.SkipWithError(r.error().display().c_str());
    overrun = took.count() - paced;
  }
  state.counters["paced_s"] = paced;
  state.counters["overrun_s"] = overrun;
  state.counters["writes"] = static_cast<double>(fake.writes().size()) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job.size()));
}
BENCHMARK(BM_BlePacing72KB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
