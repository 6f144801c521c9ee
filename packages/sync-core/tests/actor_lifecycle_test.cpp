/*
 * Checks how the actor handles failing steps, rejected tokens, a broken start and being stopped.
 * Most tests call seed_downloaded first, so activation goes on to the catch-up and its delta
 * request instead of a download. Faults are planted on a request path, and the manual clock stands
 * still until a test advances it, so timed retries fall due when the test wants them. The actor
 * works alongside the test body, which is why a status, request or log line is awaited before the
 * clock moves or a result is read.
 */
#include "actor_fixture.hpp"

namespace kavdron_sync_core::testing {
namespace {

using kv_test::ScriptedResponse;
using namespace std::chrono_literals;
using status::Phase;

// The clock never moves in the body, so retry_at can be held to exact bounds: from 1796083200000 a
// 503 may retry between 1796083202000 and 1796083202600, while a 404 must wait until
// 1796083500000.
TEST_F(ActorTest, FailedStepsBackOffByTheirKind) {
  seed_downloaded();
  struct Case {
    ScriptedResponse answer;
    std::string error;
    Phase phase;
    std::uint64_t min_ms, max_ms;
  };
  const Case cases[] = {
      {ScriptedResponse::text(503, ""), "http_503:unknown_error", Phase::Error, 2000, 2600},
      {ScriptedResponse::json(404, R"({"error":{"code":"gone","message":"x"}})"), "http_404:gone", Phase::Error, 300000,
       300000},
      {ScriptedResponse::close(), "offline", Phase::Offline, 2000, 2600},
  };
  activate();
  for (const auto& c : cases) {
    backend.fail("delta", c.answer);
    const auto at = now_ms();
    manager->send("s1", actor::CatchUp{});
    // Waiting for this case's own error text matters, as the last status may still show the case
    // before.
    ASSERT_TRUE(wait_status([&](const status::Status& s) { return s.error == c.error; })) << c.error;
    auto s = *last_status();
    EXPECT_EQ(s.phase, c.phase) << c.error;
    ASSERT_TRUE(s.retry_at);
    EXPECT_GE(*s.retry_at, at + c.min_ms) << c.error;
    EXPECT_LE(*s.retry_at, at + c.max_ms) << c.error;
  }
  // A 503 failed just before, yet the 404 is logged as attempt 1, and the offline case is back in
  // the 2 s range: the count does not carry over between these cases.
  EXPECT_TRUE(logs.contains("sync[s1]: HTTP 404 gone: x \u2014 retry in 300s (attempt 1)"));
  // Success afterwards clears the error and the shop is ready.
  backend.clear_faults();
  manager->send("s1", actor::CatchUp{});
  ASSERT_TRUE(wait_status([](const status::Status& s) { return s.phase == Phase::Ready && !s.error && !s.retry_at; }));
}

// Each round waits until the failure is logged, then moves 70 s ahead, further than the back-off,
// so the next delta request goes out.
TEST_F(ActorTest, TheBackOffGrowsWhileTheStepKeepsFailing) {
  seed_downloaded();
  backend.fail("delta", ScriptedResponse::text(503, ""));
  activate();
  for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(eventually([&] { return backend.requests("delta").size() == attempt; }));
    ASSERT_TRUE(eventually([&] {
      return logs.contains(fmt::format("(attempt {})", attempt));
    }));
    // The 15 s push tick finds nothing to send: no success, the back-off keeps growing.
    clock.advance(std::chrono::seconds(70));
  }
  ASSERT_TRUE(eventually([&] { return logs.contains("(attempt 4)"); }));
  // A count that was reset in between would log attempt 1 a second time.
  int first_attempts = 0;
  for (const auto& r : logs.records()) first_attempts += r.message.find("(attempt 1)") != std::string::npos;
  EXPECT_EQ(first_attempts, 1);
}

TEST_F(ActorTest, A401DropsTheTokenThatFailedAndAsksForANewOne) {
  seed_downloaded();
  backend.fail("delta", ScriptedResponse::json(401, R"({"error":{"code":"unauthorized","message":"expired"}})"));
  activate();
  ASSERT_TRUE(wait_status([](const status::Status& s) { return s.error == "http_401:unauthorized"; }));
  EXPECT_FALSE(manager->auth().usable());
  EXPECT_EQ(last_status()->phase, Phase::Syncing);  // a 401 leaves the phase
  // The fault goes away before the clock moves, so the request made with the fresh token can
  // succeed.
  backend.clear_faults();
  clock.advance(5s);
  ASSERT_TRUE(eventually([&] { return sink->auth_requests() == 1; }));
  manager->auth().set(auth::Token{"fresh", 0});
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(backend.requests("delta").back().header("Authorization"), "Bearer fresh");
}

// The handler stores a newer token while the request with the old one is being answered, so the
// 401 concerns tok and must not clear newer. The body {} has no code, hence unknown_error.
TEST_F(ActorTest, A401KeepsATokenThePageReplacedMeanwhile) {
  seed_downloaded();
  backend.server.on(backend.path("delta"), [&](const kv_test::ServedRequest&) {
    manager->auth().set(auth::Token{"newer", 0});
    return ScriptedResponse::json(401, "{}");
  });
  activate();
  ASSERT_TRUE(wait_status([](const status::Status& s) { return s.error == "http_401:unknown_error"; }));
  EXPECT_EQ(manager->auth().usable(), "newer");
}

// With the clock standing still no timed retry falls due, so the push is seen once while all three
// product pages are stored.
TEST_F(ActorTest, AFailingPushLetsTheDownloadGoOn) {
  backend.offer("products", 3, 1);
  file.exec("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload) "
            "VALUES ('s1', 'products', 'upsert', 'x', '{}')");
  backend.fail("push", ScriptedResponse::json(400, R"({"error":{"code":"bad","message":"no"}})"));
  activate();
  ASSERT_TRUE(eventually([&] { return meta("bootstrap_done") == "1"; }));
  EXPECT_EQ(backend.requests("push").size(), 1u);
  EXPECT_EQ(file.value("SELECT count(*) FROM products"), 3);
}

// Row 1 was left syncing and row 2 was parked; both return to pending, row 2 keeping its 4
// attempts. Row 3, synced 8 days ago, is deleted, and row 4 at 6 days stays. Those two ages are
// set from SQLite's own now, not from the manual clock.
TEST_F(ActorTest, InitRepairsTheOutboxAndPrunes) {
  seed_downloaded();
  file.exec("INSERT INTO sync_outbox (id, shop_id, table_name, operation, row_id, payload, status, issue_type, "
            "last_error, attempt_count, created_at) VALUES "
            "(1, 's1', 'products', 'upsert', 'a', '{}', 'syncing', NULL, NULL, 0, '2026-11-30T00:00:00.000Z'),"
            "(2, 's1', 'products', 'upsert', 'b', '{}', 'failed', 'table_not_writable', 'table_not_writable', 4, "
            "'2026-11-30T00:00:00.000Z'),"
            "(3, 's1', 'products', 'upsert', 'c', '{}', 'synced', NULL, NULL, 0, "
            "strftime('%Y-%m-%dT%H:%M:%fZ','now','-8 days')),"
            "(4, 's1', 'products', 'upsert', 'd', '{}', 'synced', NULL, NULL, 0, "
            "strftime('%Y-%m-%dT%H:%M:%fZ','now','-6 days'))");
  // An answer without results settles no row, so pushed rows must come back from syncing to
  // pending, with no attempt added.
  backend.fail("push", ScriptedResponse::json(200, R"({"results":[]})"));
  activate();
  ASSERT_TRUE(eventually([&] { return !backend.requests("push").empty(); }));
  ASSERT_TRUE(eventually([&] { return file.value("SELECT count(*) FROM sync_outbox WHERE status = 'syncing'") == 0; }));
  EXPECT_EQ(file.rows("SELECT id, status, issue_type, attempt_count FROM sync_outbox ORDER BY id"),
            nlohmann::json::parse(R"([[1,"pending",null,0],[2,"pending",null,4],[4,"synced",null,0]])"));
  EXPECT_TRUE(logs.contains("sync[s1]: retrying 1 rows parked as table_not_writable"));
  EXPECT_TRUE(logs.contains("sync[s1]: activated \u2014 readiness full, catching up"));
}

TEST_F(ActorTest, AFailingInitIsRetriedEveryTwoSecondsUntilStopped) {
  file.exec("DROP TABLE sync_outbox");
  activate();
  ASSERT_TRUE(eventually([&] { return logs.contains("init failed"); }));
  auto failures = [&] {
    int n = 0;
    // Matches at position 0 count each failed start once, by the full prefix of its log line.
    for (const auto& r : logs.records()) n += r.message.find("sync[s1]: init failed: db: ") == 0;
    return n;
  };
  EXPECT_EQ(failures(), 1);
  clock.advance(2s);
  ASSERT_TRUE(eventually([&] { return failures() == 2; }));
  manager->deactivate();
  // The actor ends without a retry; the changed-table flush ends at its next tick after it.
  ASSERT_TRUE(eventually([&] {
    // These steps may add up to more than 2 s, yet the failure count must stay at 2 because the
    // actor has ended.
    clock.advance(120ms);
    return clock.sleepers() == 0;
  }));
  EXPECT_FALSE(logs.contains("sync[s1]: stopped"));
  EXPECT_EQ(failures(), 2);
}

// The stalled push keeps a request open when the stop comes. On the next start the same row is
// sent again, which makes the second push request, and it ends as synced.
TEST_F(ActorTest, DeactivationStopsTheActorAndAbandonsItsPush) {
  seed_downloaded();
  file.exec("INSERT INTO sync_outbox (id, shop_id, table_name, operation, row_id, payload) "
            "VALUES (1, 's1', 'products', 'upsert', 'a', '{}')");
  backend.fail("push", ScriptedResponse::stall());
  activate();
  ASSERT_TRUE(eventually([&] { return backend.requests("push").size() == 1; }));
  manager->deactivate();
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: stopped"); }));
  // The abandoned batch is not put back by the old actor: the next start does that, once.
  EXPECT_EQ(file.rows("SELECT status, attempt_count FROM sync_outbox"), nlohmann::json::parse(R"([["syncing",0]])"));
  backend.clear_faults();
  manager->auth().set(auth::Token{"tok", 0});
  activate();
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(backend.requests("push").size(), 2u);
  EXPECT_EQ(file.value("SELECT status FROM sync_outbox"), "synced");
}

}  // namespace
}  // namespace kavdron_sync_core::testing
