/*
 * Checks the manager that runs at most one shop at a time: creating it, switching and stopping
 * shops, and passing commands and conflict resolutions to the shop's actor. The real actor and
 * link are replaced by coroutines that write into a shared Recorder, so a test can see what was
 * started, what arrived and what ended. Starting and stopping happen on other tasks, so those
 * effects are polled with eventually, while the manager's own answers can be checked at once. The
 * first two tests cover the URL and tier rules without a manager.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <set>

#include "kavdron_sync_core/conflicts.hpp"
#include "kavdron_sync_core/manager.hpp"
#include "kavdron_sync_core/realtime/url.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "sync_support.hpp"
#include "test_db.hpp"

namespace kavdron_sync_core {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using platform::rt::block_on;
using platform::rt::Task;
using testing::RecordingSink;
using testing::eventually;

TEST(RealtimeUrl, DerivesTheWebSocketUrlFromTheApiBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/", "wss://h/v1/realtime/ws"},
      {"http://127.0.0.1:8080//", "ws://127.0.0.1:8080/v1/realtime/ws"},
      {"ws://h", "ws://h/v1/realtime/ws"},
      {"HTTPS://h", "HTTPS://h/v1/realtime/ws"},
      {"https://h/api/", "wss://h/api/v1/realtime/ws"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(realtime::url_for(in), out) << in;
}

// A name in both lists is Core, and a name in neither is History. Names compare by case, so "A" is
// History although "a" is Core.
TEST(TierMap, CoreWinsThenCatalogElseHistory) {
  tiers::TierMap m({"a", "both"}, {"b", "both"});
  EXPECT_EQ(m.tier("a"), tiers::Tier::Core);
  EXPECT_EQ(m.tier("both"), tiers::Tier::Core);
  EXPECT_EQ(m.tier("b"), tiers::Tier::Catalog);
  EXPECT_EQ(m.tier("A"), tiers::Tier::History);
}

// Stand-ins for the shop's tasks: they record their start, the commands they take and
// their end, and answer a resolution by its id (1: done, 2: a failure, else never).
struct Recorder {
  // Guards the vectors below, which the tasks write while the test reads them, so access goes
  // through with().
  mutable std::mutex mu;
  std::vector<std::string> actors, links, ended, woken;
  // Each entry is the shop and the index of the command's type within the Cmd variant.
  std::vector<std::pair<std::string, std::size_t>> commands;

  template <class F>
  auto with(F f) const {
    // The result is returned by value, so a lambda that returns one of the vectors copies it while
    // the lock is held. The function passed in must not call with() or count() again, because the
    // mutex is not recursive.
    std::lock_guard lock(mu);
    return f();
  }
  std::size_t count(const std::vector<std::string>& v, const std::string& shop) const {
    return with([&] { return static_cast<std::size_t>(std::count(v.begin(), v.end(), shop)); });
  }
};

// Takes commands until next_or_stop gives nothing, which is how the stop arrives. The parameters
// are held by value so that they live in the coroutine across its suspensions.
Task<void> recording_actor(std::shared_ptr<Recorder> rec, ActorStart start) {
  rec->with([&] { rec->actors.push_back(start.shop_id); });
  std::vector<actor::ResolveConflict> held;
  while (auto next = co_await actor::next_or_stop(start.commands, start.shutdown)) {
    auto cmd = std::move(*next);
    rec->with([&] { rec->commands.emplace_back(start.shop_id, cmd.index()); });
    if (auto* r = std::get_if<actor::ResolveConflict>(&cmd)) {
      if (r->id == 1) r->reply.send({});
      else if (r->id == 2) r->reply.send(platform::err(SyncError::db("row is gone")));
      else held.push_back(std::move(*r));
    }
  }
  // Dropping the held replies releases their callers with an error. It comes before the end is
  // recorded, so a test that sees the end knows that the replies are gone.
  held.clear();
  rec->with([&] { rec->ended.push_back(start.shop_id); });
}

Task<void> recording_link(std::shared_ptr<Recorder> rec, LinkStart start) {
  rec->with([&] { rec->links.push_back(start.shop_id + " " + start.url); });
  for (;;) {
    // Both waits are made anew in each round and raced against each other. Index 1 is the stop,
    // the second operand; index 0 is a wake, which is recorded before the loop goes round again.
    auto woken = start.wake->notified();
    auto stop = start.shutdown.changed();
    auto race = std::move(woken) || std::move(stop);
    auto first = co_await std::move(race);
    if (first.index() == 1) break;
    rec->with([&] { rec->woken.push_back(start.shop_id); });
  }
}

// Gives each test its own database file, sink, manual clock and recorder. Managers are made in the
// tests, so that the database can be prepared before create runs.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::enable_sync_logs();
    pool = testing::open_pool(file);
    ASSERT_TRUE(pool);
  }
  void TearDown() override { pool->close(); }

  SyncEngineOptions options() {
    SyncEngineOptions o;
    o.clocks = clock.clocks();
    // The lambda holds its own share of the recorder, so a task still winding down has somewhere
    // to write.
    o.actor = [rec = rec](ActorStart s) { return recording_actor(rec, std::move(s)); };
    o.link = [rec = rec](LinkStart s) { return recording_link(rec, std::move(s)); };
    return o;
  }
  std::shared_ptr<SyncManager> make(std::string base = "http://127.0.0.1:1/") {
    auto m = block_on(SyncManager::create({std::move(base), {"products"}, {"brands"}, std::nullopt}, pool, sink,
                                          options()));
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(m.ok()) << m.error().display();
    return m.ok() ? *m : nullptr;
  }
  status::Status activate(SyncManager& m, std::string shop) {
    auto s = block_on(m.activate(std::move(shop)));
    // A failed activation marks the test as failed but returns a default status, so the caller
    // must not rely on the value alone.
    EXPECT_TRUE(s.ok()) << s.error().display();
    return s.ok() ? *s : status::Status{};
  }

  platform::rt::ManualClock clock;
  testing::TempDb file;
  std::shared_ptr<platform::sqlite::Pool> pool;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
};

// The table and its row must exist before create, which rewrites the timestamp from "2024-05-01
// 10:20:30+00" to "2024-05-01T10:20:30.000Z". A count of 0 shows that sync_outbox was made and is
// empty; a missing table would be an error.
TEST_F(ManagerTest, CreateEnsuresTheTablesAndRepairsTimestamps) {
  file.exec("CREATE TABLE products (id TEXT PRIMARY KEY, updated_at TEXT)");
  file.exec("INSERT INTO products VALUES ('p', '2024-05-01 10:20:30+00')");
  auto m = make("https://h//");
  ASSERT_TRUE(m);
  EXPECT_EQ(file.rows("SELECT updated_at FROM products"), nlohmann::json::parse(R"([["2024-05-01T10:20:30.000Z"]])"));
  EXPECT_EQ(file.rows("SELECT count(*) FROM sync_outbox"), nlohmann::json::parse("[[0]]"));
  EXPECT_EQ(m->realtime_url(), "wss://h/v1/realtime/ws");
  EXPECT_EQ(m->shared()->api.base_url(), "https://h");
  EXPECT_EQ(m->shared()->tiers.tier("brands"), tiers::Tier::Catalog);
}

// The view takes the name of the outbox table, so building an index on it fails, and create hands
// that SQLite error to the caller instead of a manager.
TEST_F(ManagerTest, CreateReturnsTheSchemaError) {
  file.exec("CREATE VIEW sync_outbox AS SELECT 1 AS id");
  auto m = block_on(SyncManager::create({"http://h", {}, {}, std::nullopt}, pool, sink, options()));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().display(), "db: error returned from database: (code: 1) views may not be indexed");
}

TEST_F(ManagerTest, AConfiguredRealtimeUrlIsKept) {
  // The fourth field of the config replaces the URL that would otherwise be derived from the API
  // base.
  auto m = block_on(SyncManager::create({"http://h", {}, {}, "ws://elsewhere/rt"}, pool, sink, options()));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)->realtime_url(), "ws://elsewhere/rt");
}

// The first status comes from what sync_meta holds for the shop. A shop with no rows starts in
// bootstrapping with nothing ready, and its JSON is compared as text, so the order of the fields
// counts too.
TEST_F(ManagerTest, ActivationAnswersTheFirstStatusByStoredReadiness) {
  auto m = make();
  auto fresh = activate(*m, "s1");
  EXPECT_EQ(fresh.to_json().dump(),
            R"({"shopId":"s1","phase":"bootstrapping","readiness":"none","progress":0,"etaSeconds":null,)"
            R"("startedAt":null,"pending":0,"conflicts":0,"lastSyncedAt":null,"error":null,"errorMessage":null,)"
            R"("retryAt":null,"table":null,"live":false})");
  EXPECT_TRUE(sink->statuses().empty());  // the first values are not reported

  struct Case {
    const char* readiness;
    const char* bootstrap_done;
    status::Phase phase;
    status::Readiness want;
  };
  // A stored readiness of full or core decides by itself. With an empty one, bootstrap_done of
  // exactly "1" counts as full, while "true" does not and leaves the shop bootstrapping.
  const Case cases[] = {
      {"full", nullptr, status::Phase::Syncing, status::Readiness::Full},
      {"core", nullptr, status::Phase::Syncing, status::Readiness::Core},
      {"", "1", status::Phase::Syncing, status::Readiness::Full},
      {nullptr, "true", status::Phase::Bootstrapping, status::Readiness::None},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own shop, r0 to r3, so the rows of one cannot affect the next.
    std::string shop = "r" + std::to_string(n++);
    if (c.readiness) file.exec("INSERT INTO sync_meta VALUES ('" + shop + "', 'readiness', '" + c.readiness + "')");
    if (c.bootstrap_done) {
      file.exec("INSERT INTO sync_meta VALUES ('" + shop + "', 'bootstrap_done', '" + c.bootstrap_done + "')");
    }
    auto s = activate(*m, shop);
    EXPECT_EQ(s.phase, c.phase) << shop;
    EXPECT_EQ(s.readiness, c.want) << shop;
  }
}

// Activating the running shop again starts neither a second actor nor a second link. The second
// command arrives in the same recorder, which shows that the first queue was kept.
TEST_F(ManagerTest, ReactivationKeepsTheRunningShop) {
  auto m = make();
  activate(*m, "s1");
  ASSERT_TRUE(m->send("s1", actor::Kick{}));
  ASSERT_TRUE(eventually([&] { return rec->with([&] { return rec->commands.size() == 1; }); }));
  m->status("s1");
  auto again = activate(*m, "s1");
  EXPECT_EQ(again.phase, status::Phase::Bootstrapping);
  EXPECT_EQ(rec->count(rec->actors, "s1"), 1u);
  EXPECT_TRUE(m->send("s1", actor::Resync{}));  // the same queue still takes commands
  ASSERT_TRUE(eventually([&] { return rec->with([&] { return rec->commands.size() == 2; }); }));
  EXPECT_EQ(rec->with([&] { return rec->links; }), std::vector<std::string>{"s1 ws://127.0.0.1:1/v1/realtime/ws"});
}

// Eight calls race for one shop and each must succeed. An empty ended list also rules out that an
// extra actor was started and then stopped again.
TEST_F(ManagerTest, ConcurrentActivationsOfOneShopStartOneActor) {
  auto m = make();
  std::vector<platform::rt::JoinHandle<SyncResult<status::Status>>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(platform::rt::spawn(m->activate("s1")));
  for (auto& c : calls) {
    auto r = block_on(c.join());
    ASSERT_TRUE(r && r->ok());
  }
  // Waits for at least one start and then checks for exactly one, so a second actor is reported as
  // a wrong count and not as a timeout.
  ASSERT_TRUE(eventually([&] { return rec->count(rec->actors, "s1") >= 1; }));
  EXPECT_EQ(rec->count(rec->actors, "s1"), 1u);
  EXPECT_TRUE(rec->with([&] { return rec->ended.empty(); }));
}

// After the switch the manager no longer knows s1: it has no status, send refuses, and a
// resolution is answered with an error at once instead of waiting for a reply.
TEST_F(ManagerTest, ActivatingAnotherShopStopsTheFirst) {
  auto m = make();
  activate(*m, "s1");
  activate(*m, "s2");
  // The old actor ends on its own task, so its end may come after activate has returned.
  ASSERT_TRUE(eventually([&] { return rec->count(rec->ended, "s1") == 1; }));
  EXPECT_EQ(m->status("s1"), std::nullopt);
  ASSERT_TRUE(m->status("s2"));
  EXPECT_EQ(m->status("s2")->shop_id, "s2");
  EXPECT_FALSE(m->send("s1", actor::Kick{}));
  EXPECT_FALSE(m->send("S2", actor::Kick{}));  // shops compare byte for byte
  auto r = block_on(m->resolve_conflict("s1", 1, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "shop s1 is not syncing");
  EXPECT_EQ(rec->count(rec->ended, "s2"), 0u);
}

// The recording actor answers id 1 with success and id 2 with a database error, and the caller
// gets both unchanged.
TEST_F(ManagerTest, ResolveAnswersWhatTheActorReplies) {
  auto m = make();
  activate(*m, "s1");
  EXPECT_TRUE(block_on(m->resolve_conflict("s1", 1, true)).ok());
  auto failed = block_on(m->resolve_conflict("s1", 2, false));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "db: row is gone");
}

TEST_F(ManagerTest, ResolvePendingWhenTheSyncStopsAnswersStopped) {
  auto m = make();
  activate(*m, "s1");
  // The actor neither completes nor fails id 9, so this call stays open until the shop stops.
  auto pending = platform::rt::spawn(m->resolve_conflict("s1", 9, true));
  // Waiting for the actor to take the command makes sure the reply is pending when the shop stops;
  // a call made after the stop would be answered with "not syncing".
  ASSERT_TRUE(eventually([&] { return rec->with([&] { return rec->commands.size() == 1; }); }));
  m->deactivate();
  auto r = block_on(pending.join());
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().display(), "sync stopped before resolving");
}

// The token belongs to the manager and not to a shop. Deactivating clears it even when nothing
// runs, whereas moving from s1 to s2 leaves it usable.
TEST_F(ManagerTest, DeactivateStopsTheShopAndForgetsTheToken) {
  auto m = make();
  m->auth().set(auth::Token{"tok", 0});
  m->deactivate();  // nothing running: the token still goes
  EXPECT_EQ(m->auth().usable(), std::nullopt);
  m->auth().set(auth::Token{"tok", 0});
  activate(*m, "s1");
  activate(*m, "s2");
  EXPECT_EQ(m->auth().usable(), "tok");  // switching shops keeps it
  m->deactivate();
  EXPECT_EQ(m->auth().usable(), std::nullopt);
  EXPECT_EQ(m->status("s2"), std::nullopt);
  ASSERT_TRUE(eventually([&] { return rec->count(rec->ended, "s2") == 1; }));
}

// One call has two effects, a command for the actor and a wake for the link. They are recorded by
// separate tasks in no fixed order, so the wait is for both.
TEST_F(ManagerTest, CatchUpQueuesTheCommandAndWakesOnlyTheRunningShopsLink) {
  auto m = make();
  activate(*m, "s1");
  // Sent before the call for s1, so a command or wake that wrongly got through would show up in
  // the counts below.
  m->catch_up("s2");
  m->catch_up("s1");
  ASSERT_TRUE(eventually([&] { return rec->with([&] { return rec->woken.size() == 1 && rec->commands.size() == 1; }); }));
  EXPECT_EQ(rec->with([&] { return rec->woken; }), std::vector<std::string>{"s1"});
  // Index 1 is the place of the catch-up command in the Cmd variant; reordering its alternatives
  // would change this number.
  EXPECT_EQ(rec->with([&] { return rec->commands[0]; }), (std::pair<std::string, std::size_t>{"s1", 1}));
}

TEST_F(ManagerTest, DroppingTheManagerStopsItsShop) {
  auto m = make();
  m->auth().set(auth::Token{"tok", 0});
  activate(*m, "s1");
  // Holds the shared state beyond the manager's life, so that the token can still be read after
  // the reset.
  auto shared = m->shared();
  m.reset();
  ASSERT_TRUE(eventually([&] { return rec->count(rec->ended, "s1") == 1; }));
  // Destroying the manager stops the shop but, unlike deactivate, does not clear the token.
  EXPECT_EQ(shared->auth.usable(), "tok");
}

TEST_F(ManagerTest, ListConflictsReadsTheShopsConflictRowsInIdOrder) {
  auto m = make();
  // With no rows the answer is an empty list and not an error.
  EXPECT_TRUE(block_on(m->list_conflicts("s1")).value().empty());
  // Id 7 is inserted before 3 so that the order must come from the query. Row 5 belongs to another
  // shop and row 4 is still pending, so both stay out.
  file.exec(
      "INSERT INTO sync_outbox (id, shop_id, table_name, operation, row_id, payload, status) VALUES "
      "(7, 's1', 't', 'upsert', 'b', '{}', 'conflict'), (3, 's1', 't', 'upsert', 'a', '{}', 'conflict'),"
      "(5, 's2', 't', 'upsert', 'c', '{}', 'conflict'), (4, 's1', 't', 'upsert', 'd', '{}', 'pending')");
  auto rows = block_on(m->list_conflicts("s1"));
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, 3);
  EXPECT_EQ((*rows)[1].id, 7);
}

// The idle actor drops a resolution as it takes it, so the caller gets the "stopped" answer
// although the shop is still active. Switching to s2 then has to end the idle tasks of s1, which
// shows in the log.
TEST_F(ManagerTest, IdleTasksStopWithTheShopAndDropResolutions) {
  platform::log::Capture logs;
  SyncEngineOptions o;
  o.clocks = clock.clocks();
  o.actor = idle_actor;
  o.link = idle_link;
  auto m = block_on(SyncManager::create({"http://h", {}, {}, std::nullopt}, pool, sink, o)).value();
  activate(*m, "s1");
  auto r = block_on(m->resolve_conflict("s1", 1, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "sync stopped before resolving");
  activate(*m, "s2");
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: stopped"); }));
}

}  // namespace
}  // namespace kavdron_sync_core
