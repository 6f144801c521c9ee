// A flood of realtime events while the shop's actor works a first download: 10,000 event
// frames 1 ms apart over the WebSocket, while the REST fake keeps serving 1000-row pages.
// Reports the Ingest commands the link made, the sink's calls, the delay from a frame's send
// to its row being readable in the database file (median and p99, polled every ~0.2 ms),
// and the longest the actor's command queue grew.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/manager.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ws_server.hpp"

namespace {

namespace core = kavdron_sync_core;
using platform::rt::block_on;
using Clock = std::chrono::steady_clock;

// Plays a server's side of a sync session against a real SyncManager and times rows from socket to
// disk. Each run starts fake REST and WebSocket servers, opens a database and activates the shop,
// then waits until the link is live and the download is under way. The main thread then sends
// frames on a fixed schedule while a poller thread watches the row count in the file, and the two
// time lists are paired by frame index once the poller has joined. A probe wrapped around the
// realtime link counts what passes to the actor without changing its order.
constexpr int kFrames = 10000;
// With 10,000 frames this makes a flood of about 10 seconds.
constexpr auto kSpacing = std::chrono::milliseconds(1);

struct CountingSink : core::status::EventSink {
  std::atomic<long> statuses{0}, changes{0}, batches{0}, messages{0};
  // Holds the latest status; the benchmark's main thread polls it to learn when the flood may
  // start.
  std::atomic<bool> live{false};
  void status(const core::status::Status& s) override {
    ++statuses;
    live = s.live;
  }
  void changed(std::string_view, const std::vector<std::string>&) override { ++changes; }
  void auth_needed() override {}
  void realtime(std::string_view, const std::vector<std::string>& m) override {
    ++batches;
    messages += static_cast<long>(m.size());
  }
};

// What the link hands the actor, seen on the way: the Ingest commands counted, and a sender
// of the actor's own queue kept for its peak depth.
struct Probe {
  std::atomic<long> ingests{0};
  std::mutex mu;
  // Set each time a link starts, and empty until then, in which case peak() gives 0. The mutex
  // covers the hand-over between the link's coroutine and the thread that reads the peak.
  std::optional<platform::rt::Sender<core::actor::Cmd>> actor_queue;
  std::size_t peak() {
    std::lock_guard lock(mu);
    return actor_queue ? actor_queue->peak_depth() : 0;
  }
};

// Relays one command at a time, so the actor gets them in the order the link sent them. It ends
// when the link's channel gives no more commands or the actor's queue refuses one.
platform::rt::Task<void> forward(platform::rt::Receiver<core::actor::Cmd> from, platform::rt::Sender<core::actor::Cmd> to,
                                 std::shared_ptr<Probe> probe) {
  while (auto cmd = co_await from.recv()) {
    // Looked at before the send, which moves the command away.
    if (std::holds_alternative<core::actor::Ingest>(*cmd)) ++probe->ingests;
    if (!to.send(std::move(*cmd))) break;
  }
}

platform::rt::Task<void> probed_link(core::LinkStart start, std::shared_ptr<Probe> probe) {
  auto [tx, rx] = platform::rt::unbounded_channel<core::actor::Cmd>();
  {
    // The real queue's sender must be saved here and given to forward() before start.commands is
    // replaced below. Swapped earlier, the relay would feed its own channel and the actor would
    // get nothing.
    std::lock_guard lock(probe->mu);
    probe->actor_queue = start.commands;
  }
  auto forwarding = platform::rt::spawn(forward(std::move(rx), start.commands, probe));
  start.commands = std::move(tx);
  auto link = core::realtime_link(std::move(start));
  co_await std::move(link);
}

// Frame 0 carries id rt100000 and lsn 0/2, one past the 0/1 that the ready message and the info
// answer give; frame 9999 carries rt109999 and 0/10001. The numbers are decimal, yet they still
// rise from frame to frame if read as hex.
std::string event_frame(int i) {
  nlohmann::json row = {{"id", "rt" + std::to_string(100000 + i)}, {"name", "live"}, {"price", i}};
  return nlohmann::json{{"type", "event"},
                        {"event", {{"event", "INSERT"}, {"table", "products"}, {"row", row},
                                   {"lsn", "0/" + std::to_string(i + 2)}, {"shop_id", "s1"}}}}
      .dump();
}

// Page 2 holds p2000 to p2999, and its cursor is "3", the number of the next page. The last page
// has no next_cursor. The p ids stay clear of the rt ids that the poller counts.
std::string download_page(std::size_t page, bool more) {
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = page * 1000; i < (page + 1) * 1000; ++i) {
    rows.push_back({{"id", "p" + std::to_string(i)}, {"name", "Product " + std::to_string(i)}, {"price", i % 97},
                    {"updated_at", "2026-11-30T10:00:00.000Z"}});
  }
  nlohmann::json body = {{"rows", rows}, {"has_more", more}};
  if (more) body["next_cursor"] = std::to_string(page + 1);
  return body.dump();
}

// Takes a copy because it sorts. For 10,000 values, p 0.50 picks index 5000 and 0.99 picks 9900; p
// 1.0 would give 10000, one past the end, so the index is capped at 9999 and yields the maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_RealtimeFloodDuringDownload(benchmark::State& state) {
  const auto page_latency = std::chrono::milliseconds(state.range(0));
  std::vector<std::string> frames;
  // Built ahead of the run so that making JSON doesn't disturb the 1 ms spacing.
  for (int i = 0; i < kFrames; ++i) frames.push_back(event_frame(i));

  for (auto _ : state) {
    kv_test::TempDir dir{"kv-flood-bench"};
    kv_test::HttpServer rest;
    rest.start();
    kv_test::WsServer ws;
    ws.start();
    ws.script({kv_test::WsScript{.on_first = {kv_test::WsOut::text(R"({"type":"ready","lsn":"0/1"})")}}});
    std::atomic<bool> flood_over{false};
    std::atomic<long> pages{0};
    rest.on("/v1/shops/s1/sync/info", kv_test::ScriptedResponse::json(
                                          200, R"({"current_lsn":"0/1","tables":[{"name":"products","row_count":1000000}]})"));
    rest.on("/v1/shops/s1/sync/table", [&](const kv_test::ServedRequest& r) {
      auto at = r.query.find("cursor=");
      // The 7 is the length of "cursor=". A request without a cursor is the first page, and stoul
      // stops at the first non-digit, so further query fields do no harm.
      const std::size_t page = at == std::string::npos ? 0 : std::stoul(r.query.substr(at + 7));
      ++pages;
      // The download lasts as long as the flood.
      auto answer = kv_test::ScriptedResponse::json(200, download_page(page, !flood_over.load()));
      answer.delay = page_latency;
      return answer;
    });
    rest.on("/v1/shops/s1/sync/delta", kv_test::ScriptedResponse::json(200, R"({"events":[]})"));
    rest.on("/v1/shops/s1/sync/push", kv_test::ScriptedResponse::json(200, R"({"results":[]})"));

    platform::sqlite::PoolOptions po;
    po.path = dir.path() / "shop.db";
    // WAL lets the poller read through its own connection while the engine is writing.
    po.pragmas = {{"journal_mode", "WAL"}, {"synchronous", "NORMAL"}};
    auto pool = block_on(platform::sqlite::Pool::open(po)).value();
    if (!block_on(pool->run([](platform::sqlite::Connection& c) {
          return c.exec("CREATE TABLE products (id TEXT PRIMARY KEY, name TEXT, price INTEGER, updated_at TEXT)");
        }))) {
      std::abort();
    }
    auto sink = std::make_shared<CountingSink>();
    auto probe = std::make_shared<Probe>();
    core::SyncEngineOptions options;
    options.link = [probe](core::LinkStart s) { return probed_link(std::move(s), probe); };
    auto manager = block_on(core::SyncManager::create({rest.base_url(), {"products"}, {}, ws.url()}, pool, sink, options))
                       .value();
    manager->auth().set(core::auth::Token{"tok", 0});
    if (!block_on(manager->activate("s1"))) std::abort();
    while (!sink->live || pages.load() < 2) std::this_thread::sleep_for(std::chrono::microseconds(200));

    // Rows are ingested in frame order, so the count of realtime rows is the last one written.
    std::vector<Clock::time_point> sent(kFrames), written(kFrames);
    std::atomic<int> seen_rows{0};
    std::atomic<bool> polling{true};
    std::thread poller([&] {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(po.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
      sqlite3_busy_timeout(db, 1000);
      sqlite3_stmt* st = nullptr;
      // The half-open range takes in every id that starts with "rt" and leaves out the downloaded
      // p ids, and the primary key's index can serve it.
      sqlite3_prepare_v2(db, "SELECT count(*) FROM products WHERE id >= 'rt' AND id < 'ru'", -1, &st, nullptr);
      int seen = 0;
      while (polling && seen < kFrames) {
        if (sqlite3_step(st) == SQLITE_ROW) {
          // The cap keeps the loop below inside written.
          const int n = std::min(sqlite3_column_int(st, 0), kFrames);
          const auto at = Clock::now();
          // All rows that appeared since the last poll share one time: going from 40 to 43 stamps
          // entries 40, 41 and 42. A delay can thus read too long by about one poll, never too
          // short.
          for (; seen < n; ++seen) written[seen] = at;
          seen_rows = seen;
        }
        // Ends the read as well as rewinding the statement; without it the next step would not run
        // a new count on a fresh snapshot.
        sqlite3_reset(st);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      sqlite3_finalize(st);
      sqlite3_close(db);
    });

    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      // Each deadline is counted from the start, so a late wake-up doesn't push back the later
      // frames: frame 2500 is due at 2.5 s whatever came before.
      std::this_thread::sleep_until(start + i * kSpacing);
      // Stamped before the send, so the send's own cost is part of the delay.
      sent[i] = Clock::now();
      ws.send(0, {kv_test::WsOut::text(frames[i])});
    }
    const auto all_sent = Clock::now();
    // Bounds the wait when rows don't arrive; rows_written then shows the shortfall.
    const auto give_up = all_sent + std::chrono::seconds(30);
    while (seen_rows < kFrames && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    polling = false;
    poller.join();
    const long written_rows = seen_rows;
    // From here the page handler answers has_more false, which lets the download end.
    flood_over = true;

    std::vector<double> latency_ms;
    // Stops at the rows that were seen, since later entries of written still hold the clock's
    // epoch and would give nonsense delays.
    for (int i = 0; i < std::min<long>(written_rows, kFrames); ++i) {
      latency_ms.push_back(std::chrono::duration<double, std::milli>(written[i] - sent[i]).count());
    }
    state.counters["frames"] = kFrames;
    state.counters["send_s"] = std::chrono::duration<double>(all_sent - start).count();
    state.counters["rows_written"] = static_cast<double>(written_rows);
    state.counters["ingests"] = static_cast<double>(probe->ingests.load());
    state.counters["sink_realtime"] = static_cast<double>(sink->batches.load());
    state.counters["sink_messages"] = static_cast<double>(sink->messages.load());
    state.counters["sink_changed"] = static_cast<double>(sink->changes.load());
    state.counters["sink_status"] = static_cast<double>(sink->statuses.load());
    state.counters["latency_ms_p50"] = percentile(latency_ms, 0.50);
    state.counters["latency_ms_p99"] = percentile(latency_ms, 0.99);
    state.counters["latency_ms_max"] = percentile(latency_ms, 1.0);
    state.counters["queue_peak"] = static_cast<double>(probe->peak());
    state.counters["pages"] = static_cast<double>(pages.load());

    // The manager goes first because it works on the pool, which is closed last.
    manager->deactivate();
    manager.reset();
    pool->close();
  }
}
// The argument is the delay of each table page in milliseconds. One iteration is a whole flood, so
// it is not repeated to fill a minimum time.
BENCHMARK(BM_RealtimeFloodDuringDownload)->Arg(0)->Arg(50)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
