// The status emitter under contention (progress-only reports must stay within the
// throttle) and back-end round trips over one reused connection to the local server.
#include <benchmark/benchmark.h>

#include <atomic>

#include "kavdron_sync_core/api.hpp"
#include "kavdron_sync_core/status.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace {

namespace core = kavdron_sync_core;

// Times two paths of the sync core. In the emitter case four threads update one shared emitter
// held in globals, which thread 0 builds before the loop, and a counting sink shows how many of
// the updates came out as reports. In the API case each iteration blocks on one coroutine request
// to a scripted server that starts on first use and serves the rest of the process.
struct CountingSink : core::status::EventSink {
  std::atomic<std::int64_t> reports{0};
  void status(const core::status::Status&) override { ++reports; }
  void changed(std::string_view, const std::vector<std::string>&) override {}
  void auth_needed() override {}
  void realtime(std::string_view, const std::vector<std::string>&) override {}
};

std::shared_ptr<CountingSink> g_sink;
std::shared_ptr<core::status::Emitter> g_emitter;
std::chrono::steady_clock::time_point g_start;

void BM_EmitterProgressUpdates(benchmark::State& state) {
  // Google Benchmark holds the threads at the start of the loop until all have arrived, so the
  // other three find these globals set. Touching them before the loop would race with this block.
  if (state.thread_index() == 0) {
    g_sink = std::make_shared<CountingSink>();
    g_emitter = std::make_shared<core::status::Emitter>(g_sink, "s1", platform::rt::system_clocks());
    g_start = std::chrono::steady_clock::now();
  }
  std::uint8_t p = 0;
  for (auto _ : state) {
    ++p;
    g_emitter->update([p](core::status::Status& s) { s.progress = p; });
  }
  state.SetItemsProcessed(state.iterations());
  // The threads also meet at the loop's end, so the count is complete here. One thread sets the
  // counter because values from several threads would be summed.
  if (state.thread_index() == 0) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    state.counters["reports_per_s"] = static_cast<double>(g_sink->reports.load()) / seconds;
  }
}
BENCHMARK(BM_EmitterProgressUpdates)->Threads(4)->MinTime(1.0)->UseRealTime();

kv_test::HttpServer& server() {
  static kv_test::HttpServer* s = [] {
    auto* srv = new kv_test::HttpServer();
    srv->start();
    srv->on("/v1/shops/s1/sync/info", kv_test::ScriptedResponse::json(
                                          200, R"({"current_lsn":"0/16B3748","tables":[{"name":"products","row_count":12}]})"));
    return srv;
  }();
  return *s;
}

platform::rt::Task<void> one_info(const core::api::Api* api) {
  // A failed request stops the program, so an error answer can't pass as a fast round trip.
  auto r = co_await api->info("token", "s1");
  if (!r) std::abort();
}

void BM_ApiInfoRoundTrip(benchmark::State& state) {
  core::api::Api api(server().base_url());
  for (auto _ : state) platform::rt::block_on(one_info(&api));
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = static_cast<double>(server().connections());
}
BENCHMARK(BM_ApiInfoRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
