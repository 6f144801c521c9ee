// The kavdron-media scheme in a real web view under Xvfb: the time until a 1 MB and a 100 MB
// file are whole in the page, and the longest the UI thread is held meanwhile. A prober posts
// to the UI thread every millisecond at the priority of input events; the longest wait of a
// probe is the longest stall of the main loop.
#include <benchmark/benchmark.h>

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
  std::optional<shell::App> app;
  PageReports page;
  fs::path media_root;
};
World* g_world = nullptr;

// Returns once everything posted to the UI thread before the call has run.
void settle(const shell::App& app) {
  std::promise<void> ran;
  auto done = ran.get_future();
  if (app.post([&ran] { ran.set_value(); })) done.wait();
}

// Posts a probe to the UI thread every millisecond while it runs; `stop` gives the longest
// time a probe waited to run.
class Prober {
 public:
  explicit Prober(shell::App app) : app_(std::move(app)), thread_([this] { loop(); }) {}
  ~Prober() { stop(); }

  std::chrono::microseconds stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
      settle(app_);
    }
    return std::chrono::microseconds(worst_->load());
  }

 private:
  void loop() {
    while (running_) {
      const auto posted = Clock::now();
      app_.post([worst = worst_, posted] {
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
        auto seen = worst->load();
        while (waited > seen && !worst->compare_exchange_weak(seen, waited)) {
        }
      });
      std::this_thread::sleep_for(1ms);
    }
  }

  shell::App app_;
  std::shared_ptr<std::atomic<std::int64_t>> worst_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The main loop with nothing to do but the probes: the floor of the figures below.
void BM_UiStallIdle(benchmark::State& state) {
  std::chrono::microseconds worst{0};
  for (auto _ : state) {
    Prober prober(*g_world->app);
    std::this_thread::sleep_for(200ms);
    worst = std::max(worst, prober.stop());
  }
  state.counters["worst_ui_stall_ms"] = static_cast<double>(worst.count()) / 1e3;
}

// One file of range(0) bytes fetched by the page; the time is until its last byte is there.
void BM_SchemeUiStall(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const fs::path file = g_world->media_root / "videos" / "ab" / fmt::format("f{}.mp4", bytes);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'v');
  std::chrono::microseconds worst{0};
  int n = 0;
  for (auto _ : state) {
    Prober prober(*g_world->app);
    std::this_thread::sleep_for(20ms);  // probes under way before the request
    // A fresh query each time: the answer is marked immutable and the path ignores queries.
    const auto url = fmt::format("kavdron-media://localhost/videos/ab/{}?n={}", file.filename().string(), n++);
    const auto t0 = Clock::now();
    g_world->app->emit("fetch", shell::JsonText(nlohmann::json{{"url", url}}));
    auto r = g_world->page.next_fetched(120s);
    const auto t1 = Clock::now();
    worst = std::max(worst, prober.stop());
    if (!r || r->value("status", 0) != 200 || r->value("size", std::size_t{0}) != bytes) {
      state.SkipWithError(r ? r->dump().c_str() : "the page did not report");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["worst_ui_stall_ms"] = static_cast<double>(worst.count()) / 1e3;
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
  setenv("HOME", home.path().c_str(), 1);
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) unsetenv(v);

  World world;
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
