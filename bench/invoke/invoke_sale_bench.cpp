// A sale from request line to reply line: kavdron-invoke (the program's real start-up over
// the headless shell) beside the better-sqlite3 line server of bench/line-server, each fed
// the same execute_local_transaction lines over pipes, one line in flight at a time.
//
// The pair interleaved in one run:
//   kavdron_invoke_sale_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=8
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/line_child.hpp"
#include "bench/sync-host/bench_dir.hpp"
#include "bench/sync-host/sale.hpp"

namespace {

using kavdron_bench::LineChild;
using kavdron_bench::must;
using nlohmann::json;
namespace sale = kavdron_bench::sale;

// One directory for both programs. It is first asked for while a child is being set up, so it is
// complete before that child is and, as statics die in reverse order, is removed after it.
kavdron_bench::BenchDir& home() {
  static kavdron_bench::BenchDir dir;
  return dir;
}

// dump() without an indent writes no line breaks and escapes those inside strings, so one request
// is exactly one line.
std::string request(long id, const char* cmd, json args) {
  return json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
}

LineChild& ours() {
  static std::unique_ptr<LineChild> child = [] {
    // HOME points into the bench directory, so what the program keeps under its home stays apart
    // from the user's own files.
    auto c = std::make_unique<LineChild>(std::vector<std::string>{KAVDRON_INVOKE_BIN},
                                         std::vector<std::string>{"HOME=" + home().path().string(), "PATH=/usr/bin:/bin"});
    must(c->running(), "kavdron-invoke");
    const auto reply = c->call(request(0, "execute_local", {{"sql", sale::kSchema}, {"params", json::object()}}));
    // The reply is compared byte for byte, so a change in spacing or key order stops the run here.
    // It also proves the tables exist before the first sale is timed.
    must(reply == R"({"id":0,"ok":{"rowsAffected":0}})", "schema through kavdron-invoke");
    return c;
  }();
  return *child;
}

LineChild* peer() {
  static std::unique_ptr<LineChild> child = []() -> std::unique_ptr<LineChild> {
    const std::filesystem::path dir = KAVDRON_LINE_SERVER_DIR;
    // A missing module gives a null child, not an abort. The static remembers that null, so the
    // check happens once per process.
    if (!std::filesystem::exists(dir / "node_modules" / "better-sqlite3")) return nullptr;
    auto c = std::make_unique<LineChild>(std::vector<std::string>{"node", (dir / "line_server.js").string()},
                                         std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin"});
    const json pragmas = {"journal_mode = WAL",   "foreign_keys = ON",         "synchronous = NORMAL",
                          "cache_size = -65536", "mmap_size = 536870912", "temp_store = MEMORY"};
    // The order matters: the database has to be open before the schema can be executed in it.
    must(c->call(request(0, "open", {{"path", (home().path() / "peer.db").string()}, {"pragmas", pragmas}})) ==
             R"({"id":0,"ok":null})",
         "peer open");
    must(c->call(request(0, "exec", {{"sql", sale::kSchema}})) == R"({"id":0,"ok":null})", "peer schema");
    return c;
  }();
  return child.get();
}

void sales(benchmark::State& state, LineChild& child) {
  // The library may call this function several times with different iteration counts. If one call
  // ends with sale 9, the next starts at 10, whichever program it feeds.
  static long next_sale = 0;  // both programs keep their own file: ids stay fresh in each
  for (auto _ : state) {
    const long n = next_sale++;
    // The line is built before the clock starts, so making the JSON is not charged to either
    // program.
    const std::string line = request(n, "execute_local_transaction", {{"ops", sale::ops_json(n)}});
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = child.call(line);
    const auto end = std::chrono::steady_clock::now();
    // Sale 7 must answer {"id":7,"ok":null}. Checking the id catches a reply that belongs to
    // another request, and stopping at once keeps failed sales out of the result.
    if (reply != R"({"id":)" + std::to_string(n) + R"(,"ok":null})") {
      state.SkipWithError(("unexpected reply: " + reply).c_str());
      return;
    }
    // Only the time from sending the line to receiving the reply is reported; this relies on
    // UseManualTime at the registration.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  // The rate is per item within a sale, 2 * kLines of them, not per sale.
  state.SetItemsProcessed(state.iterations() * 2 * sale::kLines);
}

// The child is started, and its schema created, while the argument is evaluated, before the timed
// loop begins.
void BM_SaleLineThroughKavdronInvoke(benchmark::State& state) { sales(state, ours()); }
BENCHMARK(BM_SaleLineThroughKavdronInvoke)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_SaleLineThroughBetterSqlite3LineServer(benchmark::State& state) {
  auto* p = peer();
  if (p == nullptr) {
    state.SkipWithError("run `npm ci` in bench/line-server first");
    return;
  }
  sales(state, *p);
}
BENCHMARK(BM_SaleLineThroughBetterSqlite3LineServer)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
