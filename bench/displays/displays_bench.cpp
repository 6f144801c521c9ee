// The display commands: a burst of pole display writes against a slow port (how many opens,
// how long the newest write waits), and the two commands that run on the UI thread.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/src/commands/customer_display.hpp"
#include "app/src/commands/pole_display.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/headless/headless.hpp"
#include "tests/support/pty.hpp"

namespace {

namespace pd = app_lib::commands::pole_display;
namespace cd = app_lib::commands::customer_display;
using Clock = std::chrono::steady_clock;

// Empties the queue and returns the number of event records read. The descriptor must be
// non-blocking: read then fails once nothing is left, which ends the loop. Records are packed with
// a variable tail, so each step adds the header size plus len; with len 0 that is 16 bytes.
int count_opens(int inotify_fd) {
  int n = 0;
  alignas(inotify_event) char buf[4096];
  ssize_t got;
  while ((got = ::read(inotify_fd, buf, sizeof buf)) > 0)
    for (char* at = buf; at < buf + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) ++n;
  return n;
}

// Starts all writes without waiting, then joins them in order. The result runs from just before
// the last write was spawned until every write has finished, so an older write that ends late
// lengthens it. writes must be at least 1, because handles.back() needs an element.
platform::rt::Task<double> burst(pd::PoleDisplayProfile profile, int writes) {
  std::vector<platform::rt::JoinHandle<platform::shell::CommandResult>> handles;
  Clock::time_point last_start;
  for (int i = 0; i < writes; ++i) {
    last_start = Clock::now();
    handles.push_back(platform::rt::spawn(pd::write_pole_display(profile, {"Line " + std::to_string(i), "Total"})));
  }
  for (std::size_t i = 0; i + 1 < handles.size(); ++i) co_await handles[i].join();
  co_await handles.back().join();
  co_return std::chrono::duration<double, std::milli>(Clock::now() - last_start).count();
}

// 100 writes queued while the port drains at about 10 kB/s (a 9600-baud line).
void BM_PoleDisplayBurst(benchmark::State& state) {
  kv_test::Pty pty;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      char buf[16];
      pollfd p{pty.master(), POLLIN, 0};
      // Takes at most 16 bytes and then sleeps 1.5 ms, which caps the drain at about 10.7 kB/s.
      // The 10 ms poll limit lets the thread notice stop even when nothing is being written.
      if (::poll(&p, 1, 10) > 0) (void)::read(pty.master(), buf, sizeof buf);
      std::this_thread::sleep_for(std::chrono::microseconds(1500));
    }
  });
  // IN_NONBLOCK is what lets count_opens come back instead of waiting for another event.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(watch, pty.path().c_str(), IN_OPEN);
  pd::PoleDisplayProfile profile{pty.path(), 9600, 20, 2, {0x0c}, {0x0d, 0x0a}, true};
  double newest_ms = 0, opens = 0;
  for (auto _ : state) {
    // Throws away events left from before, so the count after the burst belongs to this iteration
    // alone.
    count_opens(watch);
    newest_ms += platform::rt::block_on(burst(profile, static_cast<int>(state.range(0))));
    opens += count_opens(watch);
  }
  // kAvgIterations divides the total by the iteration count: 60 ms summed over 3 iterations is
  // shown as 20.
  state.counters["ports_opened"] = benchmark::Counter(opens, benchmark::Counter::kAvgIterations);
  state.counters["newest_write_ms"] = benchmark::Counter(newest_ms, benchmark::Counter::kAvgIterations);
  // The reader uses the master side of pty, so it must be stopped and joined before pty is
  // destroyed. Destroying a thread that is still joinable would also end the process.
  stop = true;
  reader.join();
  ::close(watch);
}
BENCHMARK(BM_PoleDisplayBurst)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListSerialPorts(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pd::list_serial_ports());
}
BENCHMARK(BM_ListSerialPorts)->Unit(benchmark::kMicrosecond);

// On the UI thread (this one) with the till on the first of three monitors.
void BM_CustomerDisplayScreens(benchmark::State& state) {
  // Set before the backend is created, so the layout is in the environment from the start. The
  // screens stand side by side: the second begins at x = 1920 and the third at 1920 + 1920 = 3840.
  // The third has no name, which exercises that case too.
  setenv("KAVDRON_FAKE_MONITORS",
         R"([{"name":"A","width":1920,"height":1080,"x":0,"y":0},{"name":"B","width":1920,"height":1080,"x":1920,"y":0},)"
         R"({"width":1280,"height":1024,"x":3840,"y":0}])",
         1);
  platform::shell::Builder b(std::make_shared<platform::shell::headless::HeadlessBackend>());
  platform::shell::Context ctx;
  ctx.identifier = "com.kavdron.pos.bench";
  platform::shell::WindowSettings main;
  main.label = "main";
  ctx.windows.push_back(main);
  auto app = b.build(std::move(ctx));
  if (!app) {
    // Returning before the loop is reached reports the benchmark as failed and lets the others
    // run.
    state.SkipWithError("no application");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cd::customer_display_screens(*app));
}
BENCHMARK(BM_CustomerDisplayScreens)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
