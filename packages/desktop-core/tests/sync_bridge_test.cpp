/*
 * Drives the sync commands end to end through a real host on a temporary folder, with the network,
 * the clock and the shop actors replaced by controllable ones. `configure` fills the host's sync
 * slot, activation starts an actor for one shop, and later commands reach that actor through its
 * queue. The actor records what arrives in `Taken`, which the tests poll because it runs on the
 * shared runtime. Answers are compared as the text the page would get. The last test covers the
 * sink that turns engine notifications into page events.
 */
#include "kavdron_desktop_core/sync_bridge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/http_server.hpp"

namespace kavdron_desktop_core::sync_bridge {
namespace {

using namespace std::chrono_literals;
namespace core = kavdron_sync_core;
namespace rt = platform::rt;
using kavdron_sync_host::SyncConfig;

using kv_test::eventually;

// The answer as the page receives it: "ok <json>" or "err <json>".
std::string page(const Answer& r) { return r ? "ok " + r->dump() : "err " + nlohmann::json(r.error()).dump(); }

// Counts requests for a token and ignores the other notifications.
class CountingSink : public core::status::EventSink {
 public:
  void status(const core::status::Status&) override {}
  void changed(std::string_view, const std::vector<std::string>&) override {}
  void auth_needed() override { ++auth_needed_; }
  void realtime(std::string_view, const std::vector<std::string>&) override {}
  int auth_requests() const { return auth_needed_; }

 private:
  // Atomic because the engine's tasks may raise it while the test thread reads it.
  std::atomic<int> auth_needed_{0};
};

// An actor that records the kind of each command and never answers a resolution until
// its shop stops.
struct Taken {
  std::mutex mu;
  std::vector<std::string> commands;  // "shop kind"
  // Returns a snapshot, so the caller can compare it without holding the lock while the actor
  // appends.
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return commands;
  }
};

// The loop ends when `next_or_stop` yields nothing, which is how a stopping shop reaches the
// actor.
rt::Task<void> holding_actor(std::shared_ptr<Taken> taken, core::ActorStart start) {
  std::vector<core::actor::Cmd> held;
  while (auto next = co_await core::actor::next_or_stop(start.commands, start.shutdown)) {
    auto cmd = std::move(*next);
    // The kind is the command's position in the variant, and an ingest also gets its event count:
    // `0:1` is an ingest carrying one event. Reordering the variant's alternatives changes the
    // numbers the tests expect.
    std::string kind = std::to_string(cmd.index());
    if (auto* ingest = std::get_if<core::actor::Ingest>(&cmd)) kind += ":" + std::to_string(ingest->events.size());
    {
      // The inner block releases the mutex before the next `co_await`, so it is not held while the
      // coroutine is suspended.
      std::lock_guard lock(taken->mu);
      taken->commands.push_back(start.shop_id + " " + kind);
    }
    // Keeping the command keeps its reply pending. `held` is destroyed when the coroutine ends,
    // and a waiting resolution then learns that the shop stopped.
    held.push_back(std::move(cmd));
  }
  // Tests wait for this line to know that the actor has left its loop.
  platform::log::info("kavdron_sync_core::actor", "sync[{}]: stopped", start.shop_id);
}

class SyncBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The info targets let the engine's messages through; tests that capture logs depend on them.
    platform::log::init({.info_targets = {"kavdron_sync_core", "kavdron_sync_host"}, .to_stdout = false});
    auto h = rt::block_on(kavdron_sync_host::Host::open(dir.path()));
    ASSERT_TRUE(h) << h.error();
    host = *h;
    server.start();
  }

  core::SyncEngineOptions options() {
    core::SyncEngineOptions o;
    o.clocks = clock.clocks();
    // The actor gets its own share of `taken`, so the record stays valid even if the actor
    // outlives the fixture.
    o.actor = [t = taken](core::ActorStart s) { return holding_actor(t, std::move(s)); };
    o.link = core::idle_link;  // these tests drive no realtime server
    return o;
  }
  std::string configure(std::string base = "") {
    // The default base ends in a slash, and requests must still arrive at `/v1/shops/...` without
    // a doubled one.
    if (base.empty()) base = server.base_url() + "/";
    return page(rt::block_on(
        sync_configure(host, SyncConfig{std::move(base), {"products"}, {"brands"}}, sink, options())));
  }
  // Gives the database's own error text on failure, so a test can also assert that a statement
  // fails.
  std::string sql(const std::string& text) {
    auto r = rt::block_on(host->db().execute(text, nlohmann::json::object()));
    return r ? "ok" : r.error();
  }
  template <class T>
  std::string run(rt::Task<T> t) {
    return page(rt::block_on(std::move(t)));
  }

  // Members are destroyed in reverse order, so the fixture lets go of the host before the server,
  // the folder and the clock it was using.
  rt::ManualClock clock;
  kv_test::TempDir dir;
  kv_test::HttpServer server;
  std::shared_ptr<kavdron_sync_host::Host> host;
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<Taken> taken = std::make_shared<Taken>();
};

TEST_F(SyncBridgeTest, EveryCommandButDeactivateNeedsAConfiguration) {
  // The entries are functions because a task can be run once and should be created just before its
  // run. The ingest has no events and still fails, so the configuration check comes before the
  // shortcut for an empty batch.
  const std::pair<const char*, std::function<rt::Task<Answer>()>> calls[] = {
      {"set_auth", [&] { return sync_set_auth(host, "t", std::nullopt); }},
      {"activate", [&] { return sync_activate(host, "s1"); }},
      {"status", [&] { return sync_status(host, "s1"); }},
      {"catch_up", [&] { return sync_catch_up(host, "s1"); }},
      {"resync", [&] { return sync_resync(host, "s1"); }},
      {"kick", [&] { return sync_kick(host, "s1"); }},
      {"ingest", [&] { return sync_ingest(host, "s1", {}); }},
      {"list_conflicts", [&] { return sync_list_conflicts(host, "s1"); }},
      {"resolve_conflict", [&] { return sync_resolve_conflict(host, "s1", 1, true); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(run(call()), R"(err "sync not configured")") << name;
  // Deactivation has nothing to stop here and still succeeds, so the page may call it at any
  // point.
  EXPECT_EQ(run(sync_deactivate(host)), "ok null");
}

TEST_F(SyncBridgeTest, ConfigArgumentErrorsReadAsTheShellWritesThem) {
  // A configuration may be an object or an array read by position. `["u",[]]` has two of the three
  // elements and is refused by length, before any field is named as missing.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"config":{"apiBaseUrl":"u","coreTables":[]}})",
       "invalid args `config` for command `sync_configure`: missing field `catalogTables`"},
      {R"({"config":{"apiBaseUrl":"u","apiBaseUrl":"v","coreTables":[],"catalogTables":[]}})",
       "invalid args `config` for command `sync_configure`: duplicate field `apiBaseUrl`"},
      {R"({"config":"u"})",
       "invalid args `config` for command `sync_configure`: invalid type: string \"u\", expected struct SyncConfig"},
      {R"({"config":["u",[]]})",
       "invalid args `config` for command `sync_configure`: invalid length 2, expected struct SyncConfig with 3 elements"},
  };
  for (const auto& [args, want] : cases) {
    auto r = platform::shell::Args("sync_configure", args).get<SyncConfig>("config");
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), want);
  }
  // Position decides the field: `u` is the base URL, then come the core and the catalog tables.
  // The unknown argument `x` beside `config` is ignored.
  auto array = platform::shell::Args("sync_configure", R"({"config":["u",["a"],["b"]],"x":1})").get<SyncConfig>("config");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (SyncConfig{"u", {"a"}, {"b"}}));
}

TEST_F(SyncBridgeTest, ConfigureRepairsTimestampsOnceAndKeepsTheFirstConfiguration) {
  // The table must exist before `configure`, which does the repair. The stored value has a space,
  // no milliseconds and a short offset; it comes out with `T`, `.000` and `Z`, naming the same
  // instant.
  ASSERT_EQ(sql("CREATE TABLE products (id TEXT PRIMARY KEY, updated_at TEXT)"), "ok");
  ASSERT_EQ(sql("INSERT INTO products VALUES ('p', '2024-05-01 10:20:30+00')"), "ok");
  platform::log::Capture logs;
  EXPECT_EQ(configure(), "ok null");
  auto rows = rt::block_on(host->db().query("SELECT updated_at FROM products", nlohmann::json::object()));
  EXPECT_EQ(rows->dump(), R"([{"updated_at":"2024-05-01T10:20:30.000Z"}])");
  EXPECT_TRUE(logs.contains("sync: normalized 1 products.updated_at timestamps"));

  kv_test::HttpServer other;
  other.start();
  // The drop succeeds, so the first `configure` had created the table. If the second one ran the
  // set-up again, the table would be back; the failing SELECT below shows that it did not.
  ASSERT_EQ(sql("DROP TABLE sync_meta"), "ok");
  EXPECT_EQ(configure(other.base_url()), "ok null");
  EXPECT_EQ(sql("SELECT * FROM sync_meta"), "error returned from database: (code: 1) no such table: sync_meta");

  auto manager = rt::block_on(host->sync().get());
  ASSERT_TRUE(manager);
  // Only the first server has a script. One request here and none at `other` prove that the second
  // base URL was not taken over.
  server.on("/v1/shops/s1/sync/info", kv_test::ScriptedResponse::json(200, R"({"current_lsn":"0/1","tables":[]})"));
  EXPECT_TRUE(rt::block_on((*manager)->shared()->api.info("tok", "s1")).ok());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(SyncBridgeTest, ASchemaFailureLeavesTheSlotEmpty) {
  // The view occupies the name of a table the schema needs, so indexing it fails partway through
  // the set-up. The status call then shows that no half-built manager was stored.
  ASSERT_EQ(sql("CREATE VIEW sync_outbox AS SELECT 1 AS id"), "ok");
  EXPECT_EQ(configure(), R"(err "db: error returned from database: (code: 1) views may not be indexed")");
  EXPECT_EQ(run(sync_status(host, "s1")), R"(err "sync not configured")");
}

TEST_F(SyncBridgeTest, ActivationStartsSwitchesAndReportsShops) {
  ASSERT_EQ(configure(), "ok null");
  // A shop without a readiness row starts in `bootstrapping` with readiness `none`.
  EXPECT_EQ(run(sync_activate(host, "s1")),
            R"(ok {"shopId":"s1","phase":"bootstrapping","readiness":"none","progress":0,"etaSeconds":null,)"
            R"("startedAt":null,"pending":0,"conflicts":0,"lastSyncedAt":null,"error":null,"errorMessage":null,)"
            R"("retryAt":null,"table":null,"live":false})");
  EXPECT_EQ(run(sync_kick(host, "s1")), "ok null");
  // Waits until the kick is recorded. Without this, the switch to `s2` could stop the actor before
  // it took the command, and the final list would lack `s1 3`.
  ASSERT_TRUE(eventually([&] { return taken->copy().size() == 1; }));
  EXPECT_TRUE(run(sync_activate(host, "s1")).starts_with(R"(ok {"shopId":"s1","phase":"bootstrapping")"));
  EXPECT_TRUE(run(sync_status(host, "s1")).starts_with(R"(ok {"shopId":"s1",)"));
  // A shop that is not running has no status, which is answered as null and not as an error.
  EXPECT_EQ(run(sync_status(host, "s2")), "ok null");

  // Activation reads this row: a shop already marked `full` skips `bootstrapping` and starts in
  // `syncing`.
  ASSERT_EQ(sql("INSERT INTO sync_meta VALUES ('s2', 'readiness', 'full')"), "ok");
  // Must exist before the activation, since `s1` may log its stop while `s2` is still starting.
  platform::log::Capture logs;
  EXPECT_TRUE(run(sync_activate(host, "s2")).starts_with(R"(ok {"shopId":"s2","phase":"syncing","readiness":"full",)"));
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: stopped"); }));
  EXPECT_EQ(run(sync_status(host, "s1")), "ok null");
  // A resolution needs an answer from the actor, so a stopped shop is an error here, whereas a
  // kick to the same shop is dropped.
  EXPECT_EQ(run(sync_resolve_conflict(host, "s1", 1, true)), R"(err "shop s1 is not syncing")");
  EXPECT_EQ(run(sync_kick(host, "s1")), "ok null");  // dropped without a word
  EXPECT_EQ(run(sync_ingest(host, "s2", {})), "ok null");  // nothing sent
  EXPECT_EQ(run(sync_ingest(host, "s2", {core::types::SyncEvent{"INSERT", "t", nlohmann::json::object()}})),
            "ok null");
  EXPECT_EQ(run(sync_resync(host, "s2")), "ok null");
  EXPECT_EQ(run(sync_catch_up(host, "s2")), "ok null");
  ASSERT_TRUE(eventually([&] { return taken->copy().size() == 4; }));
  // Reads as kick to `s1`, then ingest with one event, resync and catch-up to `s2`. The kick to
  // the stopped shop and the empty ingest left no entry.
  EXPECT_EQ(taken->copy(), (std::vector<std::string>{"s1 3", "s2 0:1", "s2 2", "s2 1"}));
}

TEST_F(SyncBridgeTest, ResolutionPendingWhenDeactivatedAnswersStopped) {
  ASSERT_EQ(configure(), "ok null");
  ASSERT_TRUE(run(sync_activate(host, "s1")).starts_with("ok "));
  // Spawned because the actor holds the command unanswered; blocking on it here would hang the
  // test before it could deactivate.
  auto pending = rt::spawn(sync_resolve_conflict(host, "s1", 5, false));
  // The command must be in the actor's hands first, so that the stop hits a resolution that is
  // already pending.
  ASSERT_TRUE(eventually([&] { return taken->copy().size() == 1; }));
  EXPECT_EQ(run(sync_deactivate(host)), "ok null");
  auto r = rt::block_on(pending.join());
  // The outer result tells whether the spawned task finished; the command's own answer is inside
  // it.
  ASSERT_TRUE(r);
  EXPECT_EQ(page(*r), R"(err "sync stopped before resolving")");
  EXPECT_EQ(run(sync_status(host, "s1")), "ok null");
}

TEST_F(SyncBridgeTest, SetAuthStoresClearsAndTheNextWaitAsksThePage) {
  // 1.5e12 is a whole number but is written as a floating-point one, so it is refused for an
  // unsigned integer, as is -1.
  const char* bad[] = {R"({"expiresAt":1.5e12})", R"({"expiresAt":-1})"};
  for (const char* args : bad) {
    auto r = platform::shell::Args("sync_set_auth", args).optional<std::uint64_t>("expiresAt");
    ASSERT_FALSE(r) << args;
    EXPECT_TRUE(r.error().starts_with("invalid args `expiresAt` for command `sync_set_auth`: ")) << r.error();
  }
  auto none = platform::shell::Args("sync_set_auth", R"({"accessToken":null})").optional<std::string>("accessToken");
  // An explicit null reads as an absent argument: the call succeeds and the optional is empty.
  ASSERT_TRUE(none && !*none);

  ASSERT_EQ(configure(), "ok null");
  auto manager = *rt::block_on(host->sync().get());
  EXPECT_EQ(run(sync_set_auth(host, "tok", std::nullopt)), "ok null");
  EXPECT_EQ(manager->auth().usable(), "tok");  // no expiry: never expires
  // Both an empty string and an absent token clear the stored one. The token is set again in each
  // round, so the second form has something to clear.
  for (std::optional<std::string> clear : {std::optional<std::string>(""), std::optional<std::string>()}) {
    EXPECT_EQ(run(sync_set_auth(host, "tok", 0)), "ok null");
    EXPECT_EQ(run(sync_set_auth(host, clear, std::nullopt)), "ok null");
    EXPECT_EQ(manager->auth().usable(), std::nullopt);
  }

  auto waiting = rt::spawn(manager->auth().get(sink));
  // One sleeper means that the wait has begun, after asking the page once. The new token then ends
  // it although the manual clock has not moved.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_EQ(sink->auth_requests(), 1);
  EXPECT_EQ(run(sync_set_auth(host, "fresh", std::nullopt)), "ok null");
  auto got = rt::block_on(waiting.join());
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value(), "fresh");

  EXPECT_EQ(run(sync_deactivate(host)), "ok null");  // forgets the token
  auto gives_up = rt::spawn(manager->auth().get(sink));
  // The clock may move only once the task sleeps on it. Advanced earlier, the 20 seconds would
  // pass before the wait began and the join would never return.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(20s);
  auto none_came = rt::block_on(gives_up.join());
  ASSERT_TRUE(none_came && !none_came->ok());
  EXPECT_EQ(none_came->error().display(), "no access token");
  // The second wait asked the page again, because deactivation had removed the token `fresh`.
  EXPECT_EQ(sink->auth_requests(), 2);
}

TEST_F(SyncBridgeTest, ListConflictsAnswersTheShopsConflictsInIdOrder) {
  ASSERT_EQ(configure(), "ok null");
  EXPECT_EQ(run(sync_list_conflicts(host, "s1")), "ok []");
  // Rows go in as 9 before 4 to make the ordering visible. Row 5 belongs to another shop and row 6
  // has merely failed, so both are left out. No shop is active, so the list comes from the table
  // alone.
  ASSERT_EQ(sql("INSERT INTO sync_outbox (id, shop_id, table_name, operation, row_id, payload, status, server_row, "
                "conflict_fields, updated_at) VALUES "
                "(9, 's1', 't', 'upsert', 'b', '{\"n\":2}', 'conflict', '{\"n\":3}', '[\"n\"]', 'T2'),"
                "(4, 's1', 't', 'upsert', 'a', '{\"n\":1}', 'conflict', NULL, NULL, 'T1'),"
                "(5, 's2', 't', 'upsert', 'c', '{}', 'conflict', NULL, NULL, 'T3'),"
                "(6, 's1', 't', 'upsert', 'd', '{}', 'failed', NULL, NULL, 'T4')"),
            "ok");
  // The stored JSON text comes back as JSON values. For row 4 the NULL columns differ: a missing
  // server row becomes null, missing conflict fields become an empty list.
  EXPECT_EQ(run(sync_list_conflicts(host, "s1")),
            R"(ok [{"id":4,"table":"t","operation":"upsert","rowId":"a","mine":{"n":1},"base":null,"server":null,)"
            R"("fields":[],"updatedAt":"T1"},{"id":9,"table":"t","operation":"upsert","rowId":"b","mine":{"n":2},)"
            R"("base":null,"server":{"n":3},"fields":["n"],"updatedAt":"T2"}])");
}

TEST_F(SyncBridgeTest, SwitchingUserStopsTheShopAndEmptiesTheSlot) {
  ASSERT_EQ(configure(), "ok null");
  // Taken before the switch, because the slot is empty afterwards. This share keeps the old
  // manager alive, so its state can still be inspected.
  auto manager = *rt::block_on(host->sync().get());
  manager->auth().set(core::auth::Token{"tok", 0});
  ASSERT_TRUE(run(sync_activate(host, "s1")).starts_with("ok "));
  platform::log::Capture logs;
  // Switching user stops the running shop, drops the token and empties the slot, so the page has
  // to configure again before it can activate.
  ASSERT_TRUE(rt::block_on(host->use_user("u1")).ok());
  EXPECT_EQ(manager->status("s1"), std::nullopt);
  EXPECT_EQ(manager->auth().usable(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: stopped"); }));
  EXPECT_EQ(run(sync_activate(host, "s1")), R"(err "sync not configured")");
}

// Stands in for the page and throws while `refuse` is set, as a closed window might. The ordered
// JSON keeps insertion order, so `shopId` precedes `messages` although sorting would reverse them.
struct RecordedEvents : PageEvents {
  std::vector<std::pair<std::string, std::string>> events;
  bool refuse = false;
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    if (refuse) throw std::runtime_error("no window");
    events.emplace_back(std::string(event), payload.dump());
  }
};

TEST(ShellSink, EachNotificationIsOnePageEvent) {
  auto page_events = std::make_shared<RecordedEvents>();
  ShellSink sink(page_events);
  core::status::Status s;
  s.shop_id = "s1";
  sink.status(s);
  sink.changed("s1", {"a", "b"});
  sink.auth_needed();
  // Holds quotes and a line break. The event text must carry the break escaped, on one line, and
  // parsing it must give back exactly this string.
  const std::string frame = "{\"type\":\"x\",\"note\":\"say \\\"hi\\\"\"}\nsecond line";
  sink.realtime("s1", {frame});
  sink.changed("s1", {});
  page_events->refuse = true;
  sink.auth_needed();  // undeliverable: dropped, nothing reaches the engine
  page_events->refuse = false;
  sink.auth_needed();

  const auto& ev = page_events->events;
  // Seven notifications went in and the refused one was dropped, which leaves six. The last entry
  // shows that the sink keeps delivering after a failure, and the empty table list is sent as an
  // event of its own.
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[0].first, "sync:status");
  EXPECT_EQ(ev[0].second, s.to_json().dump());
  EXPECT_EQ(ev[1], (std::pair<std::string, std::string>{"sync:changed", R"({"shopId":"s1","tables":["a","b"]})"}));
  EXPECT_EQ(ev[2], (std::pair<std::string, std::string>{"sync:auth-needed", "null"}));
  EXPECT_EQ(ev[3].first, "sync:realtime");
  EXPECT_TRUE(ev[3].second.starts_with(R"({"shopId":"s1","messages":[)"));
  EXPECT_EQ(ev[3].second.find('\n'), std::string::npos);
  auto back = nlohmann::json::parse(ev[3].second);
  EXPECT_EQ(back["messages"][0].get<std::string>(), frame);
  EXPECT_EQ(ev[4].second, R"({"shopId":"s1","tables":[]})");
  EXPECT_EQ(ev[5].first, "sync:auth-needed");
}

}  // namespace
}  // namespace kavdron_desktop_core::sync_bridge
