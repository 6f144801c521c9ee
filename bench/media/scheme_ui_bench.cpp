// The kavdron-media scheme in a real web view under Xvfb: the time until a 1 MB and a 100 MB
// file are whole in the page, and the longest the UI thread is held meanwhile. A prober posts
// to the UI thread every millisecond at the priority of input events; the longest wait of a
// probe is the longest stall of the main loop. The UI thread's CPU time per file shows how much
// of it the answer takes in all.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/src/commands/media.hpp"
#include "kavdron_desktop_core/media/setup.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/gtk/gtk_backend.hpp"
#include "tests/gui/display.hpp"
#include "tests/support/temp_dir.hpp"

namespace kavdron_bench_media {
const platform::shell::gtk::EmbeddedAssets& scheme_pages();
}

namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the page has reported through the bridge.
class PageReports {
 public:
  void add(const std::string& command, const std::string& args) {
    std::lock_guard lock(mu_);
    if (command == "ready") ready_ = true;
    if (command == "fetched") fetched_.push_back(nlohmann::json::parse(args));
    cv_.notify_all();
  }
  bool wait_ready(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return ready_; });
  }
  std::optional<nlohmann::json> next_fetched(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return !fetched_.empty(); })) return std::nullopt;
    auto r = std::move(fetched_.front());
    fetched_.pop_front();
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::deque<nlohmann::json> fetched_;
};

struct World {
  pthread_t ui_thread{};
  std::optional<shell::App> app;
  PageReports page;
  fs::path media_root;
};
World* g_world = nullptr;

std::chrono::nanoseconds ui_cpu_time() {
  clockid_t clock;
  timespec t{};
  if (pthread_getcpuclockid(g_world->ui_thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Returns once everything posted to the UI thread before the call has run.
void settle(const shell::App& app) {
  std::promise<void> ran;
  auto done = ran.get_future();
  if (app.post([&ran] { ran.set_value(); })) done.wait();
}

// The longest a probe waited, by the clock and in the UI thread's own CPU time. On a loaded
// machine the first includes time the thread was not scheduled; the second is only the work
// the main loop did before it got to the probe.
struct Stall {
  std::chrono::microseconds wall{0};
  std::chrono::microseconds busy{0};
};

// Posts a probe to the UI thread every millisecond while it runs.
class Prober {
 public:
  explicit Prober(shell::App app) : app_(std::move(app)), thread_([this] { loop(); }) {}
  ~Prober() { stop(); }

  Stall stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
      settle(app_);
    }
    return {std::chrono::microseconds(worst_->wall.load()), std::chrono::microseconds(worst_->busy.load())};
  }

 private:
  struct Worst {
    std::atomic<std::int64_t> wall{0};
    std::atomic<std::int64_t> busy{0};
  };
  static void raise(std::atomic<std::int64_t>& to, std::int64_t value) {
    auto seen = to.load();
    while (value > seen && !to.compare_exchange_weak(seen, value)) {
    }
  }
  void loop() {
    namespace c = std::chrono;
    while (running_) {
      const auto posted = Clock::now();
      const auto cpu = ui_cpu_time();
      app_.post([worst = worst_, posted, cpu] {
        raise(worst->wall, c::duration_cast<c::microseconds>(Clock::now() - posted).count());
        raise(worst->busy, c::duration_cast<c::microseconds>(ui_cpu_time() - cpu).count());
      });
      std::this_thread::sleep_for(1ms);
    }
  }

  shell::App app_;
  std::shared_ptr<Worst> worst_ = std::make_shared<Worst>();
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The figures of one benchmark over its passes.
struct Figures {
  Stall worst;
  std::chrono::nanoseconds ui_cpu{0};

  void add(Stall s, std::chrono::nanoseconds cpu) {
    worst.wall = std::max(worst.wall, s.wall);
    worst.busy = std::max(worst.busy, s.busy);
    ui_cpu += cpu;
  }
  void report(benchmark::State& state, const char* cpu_counter) const {
    state.counters["worst_ui_stall_ms"] = static_cast<double>(worst.wall.count()) / 1e3;
    state.counters["worst_ui_busy_ms"] = static_cast<double>(worst.busy.count()) / 1e3;
    // Includes the probes' own share, which BM_UiStallIdle shows.
    state.counters[cpu_counter] =
        static_cast<double>(ui_cpu.count()) / 1e6 / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  }
};

// The main loop with nothing to do but the probes: the floor of the figures below.
void BM_UiStallIdle(benchmark::State& state) {
  Figures f;
  for (auto _ : state) {
    const auto cpu0 = ui_cpu_time();
    Prober prober(*g_world->app);
    std::this_thread::sleep_for(200ms);
    const auto stall = prober.stop();
    f.add(stall, ui_cpu_time() - cpu0);
  }
  f.report(state, "ui_cpu_ms_per_200ms");
}

// One file of range(0) bytes fetched by the page; the time is until its last byte is there.
void BM_SchemeUiStall(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const fs::path file = g_world->media_root / "videos" / "ab" / fmt::format("f{}.mp4", bytes);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'v');
  Figures f;
  int n = 0;
  for (auto _ : state) {
    Prober prober(*g_world->app);
    std::this_thread::sleep_for(20ms);  // probes under way before the request
    // A fresh query each time: the answer is marked immutable and the path ignores queries.
    const auto url = fmt::format("kavdron-media://localhost/videos/ab/{}?n={}", file.filename().string(), n++);
    const auto cpu0 = ui_cpu_time();
    const auto t0 = Clock::now();
    g_world->app->emit("fetch", shell::JsonText(nlohmann::json{{"url", url}}));
    auto r = g_world->page.next_fetched(120s);
    const auto t1 = Clock::now();
    const auto stall = prober.stop();
    f.add(stall, ui_cpu_time() - cpu0);
    if (!r || r->value("status", 0) != 200 || r->value("size", std::size_t{0}) != bytes) {
      state.SkipWithError(r ? r->dump().c_str() : "the page did not report");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  f.report(state, "ui_cpu_ms_per_file");
  fs::remove(file);
}

BENCHMARK(BM_UiStallIdle)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemeUiStall)->Arg(1 << 20)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemeUiStall)->Arg(100 << 20)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kv_test::gui::Xvfb xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "no X server: nothing measured\n");
    return 0;
  }
  kv_test::TempDir home("kv-scheme-bench");
  kv_test::gui::use_display(xvfb.display(), home.path().string());

  World world;
  world.ui_thread = pthread_self();  // the event loop runs on this thread
  g_world = &world;
  shell::gtk::GtkOptions options;
  options.app_scheme = "kavdron";
  options.bridge = {"__KAVDRON__", "kavdron"};
  options.assets = &kavdron_bench_media::scheme_pages();
  options.content_security_policy = "default-src 'self'; connect-src 'self' kavdron-media:";
  shell::Builder builder(std::make_shared<shell::gtk::GtkBackend>(options));
  builder.register_uri_scheme(std::string(app_lib::commands::media::kScheme), &app_lib::commands::media::serve);
  builder.invoke_handler([&world](shell::Invoke& inv) {
    world.page.add(inv.command, inv.args.text());
    inv.reply.ok(nullptr);
    return true;
  });
  shell::Context context;
  context.product_name = "Scheme Bench";
  context.identifier = "com.kavdron.scheme-bench";
  context.environment = {{"HOME", home.path().string()}};
  shell::WindowSettings window;
  window.label = "bench";
  window.url = "index.html";
  window.title = "scheme bench";
  window.inner_size = shell::LogicalSize{320, 200};
  context.windows.push_back(window);
  auto app = builder.build(context);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 1;
  }
  world.app = *app;
  auto cache = app->cache_dir();
  if (!cache) return 1;
  world.media_root = kavdron_desktop_core::media::media_root(*cache);

  std::thread driver([&world] {
    if (world.page.wait_ready(60s))
      benchmark::RunSpecifiedBenchmarks();
    else
      std::fprintf(stderr, "the page did not come up\n");
    world.app->exit(0);
  });
  const int code = shell::run(*app);
  driver.join();
  benchmark::Shutdown();
  return code;
}
