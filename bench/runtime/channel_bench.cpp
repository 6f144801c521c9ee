// Channel throughput: values sent from plain threads and received by one task.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using namespace platform::rt;

// Sums until recv gives an empty answer, so the task finishes only when the channel reports its
// end.
Task<std::int64_t> drain(Receiver<std::int64_t> rx) {
  std::int64_t sum = 0;
  while (auto v = co_await rx.recv()) sum += *v;
  co_return sum;
}

// One task receives everything that `producers` threads send.
void BM_ChannelSendRecv(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kPerProducer = 20000;
  for (auto _ : state) {
    auto [tx, rx] = unbounded_channel<std::int64_t>();
    auto consumer = spawn(drain(std::move(rx)));
    {
      std::vector<std::thread> ts;
      for (int p = 0; p < producers; ++p)
        ts.emplace_back([tx = tx] {
          for (int i = 0; i < kPerProducer; ++i) tx.send(i);
        });
      for (auto& t : ts) t.join();
      // Dropping the last sender here, after every thread's copy is gone, is what ends the loop in
      // drain; were tx to live on to the end of the iteration, the join below would wait forever.
      auto last = std::move(tx);
    }
    benchmark::DoNotOptimize(block_on(consumer.join()));
  }
  state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
}
BENCHMARK(BM_ChannelSendRecv)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// Ping-pong between two tasks: the cost of one wake-up and resumption per value.
void BM_ChannelPingPong(benchmark::State& state) {
  constexpr int kRounds = 10000;
  for (auto _ : state) {
    auto [to_b, b_rx] = unbounded_channel<int>();
    auto [to_a, a_rx] = unbounded_channel<int>();
    // The channel ends come in as parameters because a coroutine frame keeps those, while captures
    // would die with the temporary lambda.
    auto b = spawn([](Receiver<int> rx, Sender<int> tx) -> Task<void> {
      while (auto v = co_await rx.recv()) tx.send(*v + 1);
    }(std::move(b_rx), std::move(to_a)));
    int last = block_on([](Sender<int> tx, Receiver<int> rx) -> Task<int> {
      int v = 0;
      // The other task answers v + 1, so v goes 0, 1, 2 and is 10000 after the last round.
      for (int i = 0; i < kRounds; ++i) {
        tx.send(v);
        v = *co_await rx.recv();
      }
      co_return v;
    }(std::move(to_b), std::move(a_rx)));
    benchmark::DoNotOptimize(last);
    // b ends only once the pinging coroutine, which owned the sole sender to it, is gone.
    block_on(b.join());
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_ChannelPingPong)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
