// Dispatch overhead: matching a command name (hits and misses, with the heap
// allocations counted) and a trivial task command from dispatch to reply.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/src/lib/command_table.hpp"
#include "bench/support/heap_counter.hpp"
#include "app/src/lib/dispatch.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/headless/headless.hpp"

namespace {

using namespace platform::shell;

// Runs every name through find once per iteration and reports the cost per name, not per pass.
// names must not be empty, because its size is part of the divisor.
void match(benchmark::State& state, const std::vector<std::string>& names) {
  std::size_t found = 0;
  // Read after the caller has built its strings, so their allocations are not charged to the
  // lookup.
  std::size_t before = kavdron_bench::heap::allocations();
  for (auto _ : state) {
    for (const auto& n : names) {
      auto* c = app_lib::dispatch::find(n);
      benchmark::DoNotOptimize(c);
      found += c != nullptr;
    }
  }
  // With 1000 iterations over 8 names the divisor is 8000, so 8000 allocations would show as 1 and
  // none as 0.
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(kavdron_bench::heap::allocations() - before) / static_cast<double>(state.iterations() * names.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
  benchmark::DoNotOptimize(found);
}

void BM_MatchHit(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& c : app_lib::dispatch::commands()) names.emplace_back(c.name);
  match(state, names);
}
BENCHMARK(BM_MatchHit);

void BM_MatchMiss(benchmark::State& state) {
  // Mostly near misses: Sync_kick and sync_kick_ differ from sync_kick by one letter's case and by
  // one extra character, so a comparison cannot give up on the first glance at length or prefix
  // alone.
  match(state, {"Sync_kick", "sync_kick_", "plugin:store|load", "get_device_inf0", "execute_local_transactioN",
                "customer_display_screenz", "x", "query_remote"});
}
BENCHMARK(BM_MatchMiss);

// From dispatch on the calling thread to the reply arriving from the runtime.
void BM_TaskToReply(benchmark::State& state) {
  // The application is built once, outside the loop, so only dispatch, the task and the wake-up
  // are timed.
  Builder b(std::make_shared<headless::HeadlessBackend>());
  Context ctx;
  ctx.identifier = "com.kavdron.pos.bench";
  App app = *b.build(std::move(ctx));

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  for (auto _ : state) {
    {
      // The flag is cleared before dispatch, under the lock, because the reply may arrive on
      // another thread before this one starts to wait.
      std::lock_guard lock(mu);
      done = false;
    }
    // The closure refers to locals of this function, so the wait below must see the reply before
    // they go. Notifying while the lock is held means the waiter cannot return and destroy cv
    // during the notify.
    Invoke inv(1, "sync_kick", R"({"shopId":"s"})", "main", app, Reply([&](bool, JsonText) {
                 std::lock_guard lock(mu);
                 done = true;
                 cv.notify_one();
               }));
    app_lib::dispatch::dispatch(inv);
    std::unique_lock lock(mu);
    // The predicate covers a reply that came before the wait began, as well as a spurious wake-up.
    cv.wait(lock, [&] { return done; });
  }
}
// This thread sleeps while the runtime works, so its CPU time would leave out most of the round
// trip.
BENCHMARK(BM_TaskToReply)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
