// The HTTP client against the local scripted server: one request at a time
// (latency of a reused connection), many in flight at once, and streaming a
// large body through a sink.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace {

namespace http = platform::http;
namespace rt = platform::rt;

// Started on first use and shared by all benchmarks here. Callers ask for a URL before their loop,
// so start-up is not timed. The object is deliberately left on the heap, so no destructor runs for
// it at exit.
kv_test::HttpServer& server() {
  static kv_test::HttpServer* s = [] {
    auto* srv = new kv_test::HttpServer();
    srv->start();
    srv->on("/small", kv_test::ScriptedResponse::json(200, R"({"ok":true})"));
    // 8 << 20 is 8,388,608 bytes, built once and served again for each request.
    srv->on("/large", kv_test::ScriptedResponse::text(200, std::string(8 << 20, 'x'), "application/octet-stream"));
    return srv;
  }();
  return *s;
}

// The arguments are taken by value because a coroutine can outlive the expression that started it.
// A failed request ends the process; the response status is not looked at.
rt::Task<void> get_n(std::shared_ptr<const http::Client> client, std::string url, int n) {
  for (int i = 0; i < n; ++i) {
    auto r = co_await client->get(url);
    if (!r) std::abort();
  }
}

void BM_SequentialSmallGets(benchmark::State& state) {
  // One client serves the whole run, so later requests can use the connection opened by the first.
  auto client = std::make_shared<const http::Client>();
  const auto url = server().url("/small");
  for (auto _ : state) rt::block_on(get_n(client, url, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SequentialSmallGets)->UseRealTime();

rt::Task<void> in_flight(std::shared_ptr<const http::Client> client, std::string url, int width) {
  std::vector<rt::JoinHandle<void>> tasks;
  // All requests are spawned before the first join, so up to width are open together and an
  // iteration lasts as long as the slowest.
  for (int i = 0; i < width; ++i) tasks.push_back(rt::spawn(get_n(client, url, 1)));
  for (auto& t : tasks) co_await t.join();
}

void BM_ConcurrentSmallGets(benchmark::State& state) {
  auto client = std::make_shared<const http::Client>();
  const auto url = server().url("/small");
  const int width = static_cast<int>(state.range(0));
  for (auto _ : state) rt::block_on(in_flight(client, url, width));
  // Counts requests, not batches: 10 iterations at width 64 are 640 items.
  state.SetItemsProcessed(state.iterations() * width);
}
BENCHMARK(BM_ConcurrentSmallGets)->Arg(8)->Arg(64)->UseRealTime();

// Adds up chunk lengths and drops the data, so the body is never gathered in memory by the
// benchmark.
struct CountingSink : http::BodySink {
  platform::Result<void, std::string> write(std::string_view chunk) override {
    bytes += chunk.size();
    return {};
  }
  std::uint64_t bytes = 0;
};

// The client and sink are borrowed through raw pointers and must outlive the task; the caller
// ensures this by blocking until it ends.
rt::Task<void> stream(const http::Client* client, std::string url, CountingSink* sink) {
  auto r = co_await client->send(http::Request::get(std::move(url)), *sink);
  if (!r) std::abort();
}

void BM_StreamLargeBodyToSink(benchmark::State& state) {
  http::Client client;
  const auto url = server().url("/large");
  for (auto _ : state) {
    CountingSink sink;
    rt::block_on(stream(&client, url, &sink));
    // Each iteration has a fresh sink, so its count is added to the running total: three full
    // bodies give 25,165,824 bytes.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(sink.bytes));
  }
}
BENCHMARK(BM_StreamLargeBodyToSink)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
