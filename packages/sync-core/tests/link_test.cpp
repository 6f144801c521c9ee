/*
 * Runs the realtime link against a scripted WebSocket server and watches it from every side:
 * handshakes and texts at the server, commands in the actor's queue, raw frames and statuses at
 * the sink, and log lines. The link's timeouts and back-offs run on a manual clock, so a test
 * first waits until the link is asleep and then advances the time. The network and the tasks still
 * run in real time, which is why results are polled with eventually. The first tests check the
 * back-off and batch rules without a connection, and the last one runs the link through the
 * manager.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/manager.hpp"
#include "kavdron_sync_core/realtime/link.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "realtime/link.hpp"
#include "sync_support.hpp"
#include "test_db.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tls_front.hpp"
#include "tests/support/ws_server.hpp"

namespace kavdron_sync_core::realtime {
namespace {

using namespace std::chrono_literals;
using kv_test::WsOut;
using kv_test::WsScript;
using platform::rt::block_on;
using testing::eventually;

std::string event_frame(const std::string& table, const std::string& id, const std::string& lsn,
                        const std::string& kind = "INSERT") {
  // The shop is fixed to s1, the one the fixture starts the link for.
  nlohmann::json e = {{"type", "event"},
                      {"event", {{"event", kind}, {"table", table}, {"row", {{"id", id}}}, {"lsn", lsn}, {"shop_id", "s1"}}}};
  return e.dump();
}
std::string ready_frame(const std::string& lsn) { return nlohmann::json{{"type", "ready"}, {"lsn", lsn}}.dump(); }
// Compared byte for byte with what the server received, so the order of the keys matters.
std::string subscribe(const std::string& lsn) {
  return R"({"last_lsn":")" + lsn + R"(","shop_id":"s1","tables":[],"type":"subscribe"})";
}

// The cases fit a base of 1000 ms doubled per attempt and capped at 30000, plus base * (now_ms -
// 200) / 1000. The spread is added after the cap, so attempt 9 at 399 gives 30000 + 30000 * 199 /
// 1000 = 35970. The largest attempt number checks that the doubling does not overflow.
TEST(LinkRules, BackoffDoublesToThirtySecondsWithItsSpread) {
  struct Case {
    std::uint32_t attempt;
    std::uint64_t now_ms;
    std::int64_t delay;
  };
  const Case cases[] = {
      {0, 200, 1000},    {0, 0, 800},       {0, 399, 1199},       {1, 200, 2000},  {4, 200, 16000},
      {5, 200, 30000},   {5, 0, 24000},     {9, 399, 35970},      {0xffffffffu, 200, 30000},
      {0, 1, 801},  // 1000 * -199 / 1000 truncates toward zero
  };
  for (const auto& c : cases) EXPECT_EQ(backoff_delay(c.attempt, c.now_ms).count(), c.delay) << c.attempt << " " << c.now_ms;
}

// read_batch takes the resume point by reference and updates it while it sorts the frames. Of the
// six frames here only the first is a complete event; the others are broken, of another type or
// without an event object, and are passed over without an error.
TEST(LinkRules, BatchMovesTheResumePointAndPicksTheEvents) {
  std::string lsn = "0/5";
  auto out = read_batch({event_frame("t", "a", "0/6"), "not json", R"({"type":"hello"})", R"({"type":"event"})",
                         R"({"type":"event","event":null})", ready_frame("")},
                        lsn);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0].lsn, "0/6");
  EXPECT_EQ(lsn, "0/6");  // an empty ready lsn keeps it
  EXPECT_TRUE(out.ready);
  EXPECT_FALSE(out.resync);

  // A REFRESH event is not handed on as an event. It asks for a resync and clears the resume
  // point, so its own lsn 0/7 is not kept either.
  out = read_batch({event_frame("t", "a", "0/7", "REFRESH")}, lsn);
  EXPECT_TRUE(out.events.empty());
  EXPECT_TRUE(out.resync);
  EXPECT_EQ(lsn, "");

  // Set again because the REFRESH emptied it; otherwise the check below would pass without the
  // frame doing anything.
  lsn = "0/9";
  out = read_batch({R"({"type":"resync_required"})"}, lsn);
  EXPECT_TRUE(out.resync);
  EXPECT_EQ(lsn, "");
  EXPECT_EQ(subscribe_message("0/1A", "s1"), subscribe("0/1A"));
}

// Holds one link together with the far ends of everything it talks to. Scripts must be set before
// start(), since the link connects as soon as it runs.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::enable_sync_logs();
    pool = testing::open_pool(file);
    ASSERT_TRUE(pool);
    shared = std::make_shared<SyncShared>(SyncManagerConfig{"http://127.0.0.1:1", {}, {}, std::nullopt}, pool,
                                          api::ApiOptions{}, auth::AuthOptions{platform::rt::system_clocks(), 200ms});
    shared->auth.set(auth::Token{"abc", 0});
    server.start();
  }
  void TearDown() override {
    // The link shares the pool through SyncShared, so it has to finish before the pool is closed.
    // A test that has already called stop() can pass through here again without harm.
    stop();
    pool->close();
  }

  void start(std::string url = "", platform::ws::ConnectOptions connect = {}) {
    auto [tx, rx] = platform::rt::unbounded_channel<actor::Cmd>();
    auto [stop_tx, stop_rx] = platform::rt::watch_channel<bool>(false);
    // The receiver and the stop sender are kept in the fixture because the link needs both ends:
    // dropping the sender is what stops it.
    commands.emplace(std::move(rx));
    shutdown.emplace(std::move(stop_tx));
    // The emitter has a clock of its own, so that clock.sleepers() counts the link's sleeps and
    // not the emitter's.
    emitter = status::Emitter::create(sink, "s1", emitter_clock.clocks());
    LinkOptions options;
    // Runs on real time, so waits on this clock end by themselves and are not counted by
    // clock.sleepers().
    options.gap_clock = platform::rt::system_clocks().steady;
    options.connect = std::move(connect);
    LinkStart s{url.empty() ? server.url() : url, "s1", "", shared, emitter, std::move(tx), stop_rx, wake,
                clock.clocks()};
    task.emplace(platform::rt::spawn(link_task(options)(std::move(s))));
  }
  void stop() {
    // Destroying the watch sender is the stop signal; no value is sent.
    shutdown.reset();
    if (task) {
      ASSERT_TRUE(eventually([&] { return task->is_finished(); }));
    }
  }

  // The commands queued so far, as "ingest:N" and "catch-up".
  std::vector<std::string> taken() {
    // Drains the queue without waiting and appends to seen, so a later call returns the earlier
    // commands as well.
    while (auto c = commands->try_recv()) {
      if (auto* i = std::get_if<actor::Ingest>(&*c)) seen.push_back("ingest:" + std::to_string(i->events.size()));
      else if (std::holds_alternative<actor::CatchUp>(*c)) seen.push_back("catch-up");
      else seen.push_back("other");
    }
    return seen;
  }
  bool live() const { return emitter->snapshot().live; }
  std::size_t logged(std::string_view text) const {
    std::size_t n = 0;
    // Counts the records that contain the text, not how often it occurs in one record.
    for (const auto& r : logs.records()) n += r.message.find(text) != std::string::npos;
    return n;
  }
  // Waits for the link to sleep out a back-off of about `base` (-20 %..+20 %), then for the
  // reconnection it leads to.
  void expect_backoff(std::chrono::milliseconds base, std::size_t connections) {
    // The link must already be asleep before the clock moves, or the time advanced would not count
    // towards its back-off.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1 && server.handshakes().size() == connections; }));
    // For a base of 1000 ms this stops at 799, just under the shortest delay of 800. The second
    // advance adds 400 and reaches 1199, the longest delay. For 30000 the total is 35999, past the
    // longest delay of 35970.
    clock.advance(base * 8 / 10 - 1ms);
    // Real time for a reconnection that comes too early to reach the server, so that the check can
    // catch it.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(server.handshakes().size(), connections) << base.count();
    clock.advance(base * 4 / 10);
    ASSERT_TRUE(eventually([&] { return server.handshakes().size() == connections + 1; })) << base.count();
  }

  platform::log::Capture logs;
  platform::rt::ManualClock clock;
  platform::rt::ManualClock emitter_clock;
  testing::TempDb file;
  std::shared_ptr<platform::sqlite::Pool> pool;
  std::shared_ptr<SyncShared> shared;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<status::Emitter> emitter;
  std::shared_ptr<platform::rt::Notify> wake = std::make_shared<platform::rt::Notify>();
  std::optional<platform::rt::Receiver<actor::Cmd>> commands;
  std::optional<platform::rt::WatchSender<bool>> shutdown;
  std::optional<platform::rt::JoinHandle<void>> task;
  std::vector<std::string> seen;
  kv_test::WsServer server;
};

// The three frames arrive together and become one batch: both events in a single ingest, then the
// catch-up that the ready frame causes. The page gets the raw texts, ready frame included.
TEST_F(LinkTest, BurstOfTwoEventsAndReadyIsOneBatch) {
  server.script({WsScript{.on_first = {WsOut::text(event_frame("t", "a", "0/1")), WsOut::text(event_frame("t", "b", "0/2")),
                                       WsOut::text(ready_frame("0/3"))}}});
  start();
  ASSERT_TRUE(eventually([&] { return live(); }));
  EXPECT_EQ(server.handshakes().at(0).target, "/v1/realtime/ws?token=abc");
  EXPECT_EQ(server.texts(0), std::vector<std::string>{subscribe("")});
  EXPECT_EQ(taken(), (std::vector<std::string>{"ingest:2", "catch-up"}));
  // The frames are forwarded to the page alongside going live, not necessarily before it.
  ASSERT_TRUE(eventually([&] { return !sink->realtime_calls().empty(); }));
  auto calls = sink->realtime_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].shop, "s1");
  EXPECT_EQ(calls[0].tables.size(), 3u);
  EXPECT_EQ(calls[0].tables[2], ready_frame("0/3"));
}

TEST_F(LinkTest, BackToBackFramesSplitAtTheBatchLimit) {
  // One ready frame and 200 events make 201 frames against a limit of 200. The first batch holds
  // the ready frame and 199 events, and the second the one event left over.
  std::vector<WsOut> frames{WsOut::text(ready_frame("0/1"))};
  for (int i = 1; i < 201; ++i) frames.push_back(WsOut::text(event_frame("t", std::to_string(i), "0/2")));
  server.script({WsScript{.on_first = frames}});
  start();
  ASSERT_TRUE(eventually([&] { return sink->realtime_calls().size() == 2; }));
  auto calls = sink->realtime_calls();
  EXPECT_EQ(calls[0].tables.size(), 200u);
  EXPECT_EQ(calls[1].tables.size(), 1u);
  EXPECT_EQ(taken(), (std::vector<std::string>{"ingest:199", "catch-up", "ingest:1"}));
}

// Of the five frames, the binary one and the ping are not forwarded, while broken JSON and an
// unknown type still reach the page as they came. REFRESH queues a catch-up, but without a ready
// frame the link does not count as live.
TEST_F(LinkTest, OddFramesAreForwardedRawButNeverIngested) {
  server.script({WsScript{.on_first = {WsOut::text("{not json"), WsOut::binary("\x01"), WsOut::text(R"({"type":"news"})"),
                                       WsOut::ping(), WsOut::text(event_frame("t", "a", "0/4", "REFRESH"))}}});
  start();
  ASSERT_TRUE(eventually([&] { return !sink->realtime_calls().empty(); }));
  auto calls = sink->realtime_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tables, (std::vector<std::string>{"{not json", R"({"type":"news"})",
                                                        event_frame("t", "a", "0/4", "REFRESH")}));
  EXPECT_EQ(taken(), std::vector<std::string>{"catch-up"});
  EXPECT_FALSE(live());
}

TEST_F(LinkTest, ServerCloseAfterReadyResumesFromItsLsnAfterAboutASecond) {
  server.script({WsScript{.on_first = {WsOut::text(ready_frame("0/1A")), WsOut::close()}}, WsScript{}});
  start();
  // Not being live is also true before the ready frame has been read, so a reported status is
  // required as well.
  ASSERT_TRUE(eventually([&] { return server.ended(0) && !live() && !sink->statuses().empty(); }));
  expect_backoff(1000ms, 1);
  ASSERT_TRUE(eventually([&] { return server.texts(1).size() == 1; }));
  EXPECT_EQ(server.texts(1)[0], subscribe("0/1A"));
  // A connection that got as far as ready and then closed is not a connect failure, and its
  // back-off starts at the first step.
  EXPECT_EQ(logged("realtime connect failed"), 0u);
}

// The single script entry serves every connection here, so each one closes before ready. Each
// round waits for its own log line first, then checks that the base has doubled, up to the cap
// that the last two rounds share.
TEST_F(LinkTest, FailuresBeforeReadyBackOffToThirtySeconds) {
  server.script({WsScript{.on_first = {WsOut::close()}}});
  start();
  const std::chrono::milliseconds bases[] = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms};
  for (std::size_t i = 0; i < std::size(bases); ++i) {
    ASSERT_TRUE(eventually([&] { return logged("sync[s1]: realtime connect failed: closed before ready") == i + 1; }));
    expect_backoff(bases[i], i + 1);
  }
}

// A 403 leaves the token in place and the link tries again with it. A 401 drops it, so the link
// has to ask the sink for a new one before it can connect.
TEST_F(LinkTest, RefusedHandshakeDropsTheTokenOnlyFor401) {
  server.script({WsScript{.status = 403}, WsScript{.status = 401}, WsScript{}});
  start();
  ASSERT_TRUE(eventually([&] { return logged("sync[s1]: realtime connect failed: HTTP 403") == 1; }));
  EXPECT_EQ(shared->auth.usable(), "abc");
  expect_backoff(1000ms, 1);
  ASSERT_TRUE(eventually([&] { return logged("sync[s1]: realtime connect failed: HTTP 401") == 1; }));
  EXPECT_FALSE(shared->auth.usable().has_value());
  // The token is requested after the back-off and not at the moment of refusal.
  EXPECT_EQ(sink->auth_requests(), 0);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  // This was the second failure, so the base is 2000 ms and 2400 covers its longest delay of 2398.
  // The link then asks for a token instead of connecting, which keeps the handshakes at two.
  clock.advance(2400ms);
  ASSERT_TRUE(eventually([&] { return sink->auth_requests() == 1; }));
  EXPECT_EQ(server.handshakes().size(), 2u);
}

// The token travels in the query string, where a raw '&' would end the parameter and '#' would
// start a fragment. The log is searched for the raw start of the token in every record.
TEST_F(LinkTest, TokenIsEncodedAndNeverLogged) {
  shared->auth.set(auth::Token{"a&b #c", 0});
  server.script({WsScript{.status = 401}});
  start();
  ASSERT_TRUE(eventually([&] { return logged("HTTP 401") == 1; }));
  EXPECT_EQ(server.handshakes().at(0).target, "/v1/realtime/ws?token=a%26b%20%23c");
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("a&b"), std::string::npos) << r.message;
}

TEST_F(LinkTest, WakeDuringBackoffReconnectsAtOnce) {
  server.script({WsScript{.status = 403}, WsScript{}});
  start();
  ASSERT_TRUE(eventually([&] { return logged("HTTP 403") == 1 && clock.sleepers() == 1; }));
  // The clock is never advanced in this test, so the wake alone can end the back-off.
  wake->notify_one();
  // texts() counts accepted connections, so the second handshake is connection 0 here because the
  // first was refused.
  ASSERT_TRUE(eventually([&] { return server.texts(0).size() == 1; }));
  EXPECT_EQ(server.handshakes().size(), 2u);
}

// A wake on a live link sends a ping and shortens the time it will wait for the server to 10 s. An
// answer restores the long deadline; silence ends the connection.
TEST_F(LinkTest, WakeWhileLivePingsAndASilentServerIsLeftAfterTheProbe) {
  server.script({WsScript{.on_first = {WsOut::text(ready_frame("0/1"))}},
                 WsScript{.on_first = {WsOut::text(ready_frame("0/2"))}, .stop_reading = true}, WsScript{}});
  start();
  ASSERT_TRUE(eventually([&] { return live(); }));
  wake->notify_one();
  ASSERT_TRUE(eventually([&] { return server.pings(0) == 1; }));
  std::this_thread::sleep_for(50ms);  // for the pong to come back
  clock.advance(10s);  // the pong moved the deadline back to 75 s
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(logged("silent too long"), 0u);
  EXPECT_EQ(server.handshakes().size(), 1u);

  // The second connection answers nothing once subscribed: no pong comes.
  server.send(0, {WsOut::drop()});
  ASSERT_TRUE(eventually([&] { return server.handshakes().size() == 1 && clock.sleepers() == 1 && !live(); }));
  // Covers the longest first back-off, 1199 ms.
  clock.advance(1200ms);
  ASSERT_TRUE(eventually([&] { return live() && server.handshakes().size() == 2; }));
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  wake->notify_one();
  // Gives the link real time to handle the wake and set its new deadline before the clock moves;
  // the 10 s are counted from that moment.
  std::this_thread::sleep_for(30ms);
  // One millisecond short of the deadline, so the next advance of 1 ms shows that the limit is
  // exactly 10 s.
  clock.advance(9999ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(logged("sync[s1]: realtime silent too long, reconnecting"), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return logged("sync[s1]: realtime silent too long, reconnecting") == 1; }));
  ASSERT_TRUE(eventually([&] { return !live(); }));
}

TEST_F(LinkTest, SubscribesOverTlsWithTheTrustedCa) {
  kv_test::TempDir dir;
  // The front ends TLS on its own port and passes the traffic to the plain server. The directory
  // is declared first so that it outlives the front that uses it.
  kv_test::TlsFront front(server.port(), dir.path());
  ASSERT_TRUE(front.ready());
  server.script({WsScript{.on_first = {WsOut::text(ready_frame("0/1"))}}});
  // The front's CA file is handed to the link's connect options, so the handshake can verify the
  // front's certificate.
  start("wss://127.0.0.1:" + std::to_string(front.port()) + "/v1/realtime/ws", {front.ca_file().string()});
  ASSERT_TRUE(eventually([&] { return live(); }));
  EXPECT_EQ(server.texts(0), std::vector<std::string>{subscribe("")});
}

TEST_F(LinkTest, DeactivationWhileLiveSendsAnEmptyClose) {
  server.script({WsScript{.on_first = {WsOut::text(ready_frame("0/1"))}}});
  start();
  ASSERT_TRUE(eventually([&] { return live(); }));
  stop();
  EXPECT_FALSE(live());
  ASSERT_TRUE(eventually([&] { return server.client_close(0).has_value(); }));
  // An empty string means that a close frame came with no code or reason; no value at all would
  // mean that none had come.
  EXPECT_EQ(*server.client_close(0), "");
}

TEST_F(LinkTest, UnansweredHandshakeTimesOutAfterFifteenSeconds) {
  // Status 0 makes the server take the request and never answer it, so the link is left waiting on
  // its own timeout.
  server.script({WsScript{.status = 0}});
  start();
  ASSERT_TRUE(eventually([&] { return server.handshakes().size() == 1 && clock.sleepers() == 1; }));
  clock.advance(15s);
  ASSERT_TRUE(eventually([&] { return logged("sync[s1]: realtime connect failed: connect timed out") == 1; }));
}

}  // namespace
}  // namespace kavdron_sync_core::realtime

namespace kavdron_sync_core::realtime {
namespace {

// Joins the parts the fixture sets up by hand: the manager builds the link, catch_up reaches its
// wake and shows as a ping, and deactivate ends it with an empty close. The actor is the idle one,
// as no command needs handling.
TEST(LinkActivation, TheManagerRunsTheRealtimeLinkAndItsWake) {
  testing::enable_sync_logs();
  testing::TempDb file;
  auto pool = testing::open_pool(file);
  ASSERT_TRUE(pool);
  kv_test::WsServer server;
  server.start();
  server.script({WsScript{.on_first = {WsOut::text(ready_frame("0/1"))}}});
  auto sink = std::make_shared<testing::RecordingSink>();
  SyncEngineOptions options;  // the standard link
  options.actor = idle_actor;
  auto m = block_on(SyncManager::create({"http://127.0.0.1:1", {}, {}, server.url()}, pool, sink, options)).value();
  m->auth().set(auth::Token{"abc", 0});
  ASSERT_TRUE(block_on(m->activate("s1")).ok());
  ASSERT_TRUE(eventually([&] { return m->status("s1") && m->status("s1")->live; }));
  EXPECT_EQ(server.texts(0), std::vector<std::string>{subscribe("")});

  m->catch_up("s1");
  ASSERT_TRUE(eventually([&] { return server.pings(0) == 1; }));

  m->deactivate();
  ASSERT_TRUE(eventually([&] { return server.client_close(0).has_value(); }));
  EXPECT_EQ(*server.client_close(0), "");
  pool->close();
}

}  // namespace
}  // namespace kavdron_sync_core::realtime
