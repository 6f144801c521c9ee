/*
 * Runs the real actor through first downloads, top-ups and resyncs, and checks them by the
 * requests the back end recorded, the sync_meta keys and the reported statuses. A test offers its
 * tables and seeds any stored state before activate, since the plan is made or resumed from there.
 * Hooks such as before_table run on the back end's thread while a request is waiting, which lets a
 * test pin what is stored at that moment; returning nullopt lets the usual page go out. Data the
 * hooks share with the test body is therefore held under a mutex or in an atomic.
 */
#include "actor_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "kavdron_sync_core/actor/cmd.hpp"

namespace kavdron_sync_core::testing {
namespace {

using namespace std::chrono_literals;
using status::Readiness;

// The shop's stored download place: its cursor and done keys, sorted, as [key, value] pairs.
nlohmann::json place(TempDb& file) {
  // The underscores are escaped because LIKE takes a bare one as any character.
  return file.rows(
      "SELECT key, value FROM sync_meta WHERE shop_id = 's1' AND (key LIKE 'bs\\_cursor:%' ESCAPE '\\' OR "
      "key LIKE 'bs\\_done:%' ESCAPE '\\') ORDER BY key");
}

// The fixture names products as core and brands as catalog, so those go first and the other local
// tables follow. 1500 products at 1000 a page need two requests, the second from cursor c1000.
TEST_F(ActorTest, FirstDownloadGoesTierByTierAndFinishesTheShop) {
  file.exec("CREATE TABLE ghost (id TEXT PRIMARY KEY)");
  backend.offer("orders", 3);
  backend.offer("products", 1500);
  backend.offer("brands", 2);
  backend.offer_missing("ghost");
  backend.offer("remote_only", 5);  // not a local table: never planned

  auto first = activate();
  EXPECT_EQ(first.phase, status::Phase::Bootstrapping);
  ASSERT_TRUE(wait_ready());

  std::vector<std::string> queries;
  for (const auto& r : backend.requests("table")) queries.push_back(r.query);
  EXPECT_EQ(queries, (std::vector<std::string>{"name=products&limit=1000", "name=products&limit=1000&cursor=c1000",
                                               "name=brands&limit=1000", "name=orders&limit=1000",
                                               "name=ghost&limit=1000"}));
  EXPECT_EQ(file.value("SELECT count(*) FROM products"), 1500);
  EXPECT_EQ(file.value("SELECT count(*) FROM orders"), 3);
  EXPECT_EQ(meta("bootstrap_done"), "1");
  EXPECT_EQ(meta("bootstrap_lsn"), "0/100");
  EXPECT_EQ(meta("last_lsn"), "0/100");
  EXPECT_EQ(meta("readiness"), "full");
  // ghost answered 404 and brought no rows, yet it counts as synced and is among the changed
  // tables reported further down.
  EXPECT_EQ(meta("synced_tables"), R"(["brands","ghost","orders","products"])");
  EXPECT_EQ(file.value("SELECT count(*) FROM sync_meta WHERE key LIKE 'bs\\_%' ESCAPE '\\' OR key = 'resyncing'"), 0);
  EXPECT_TRUE(logs.contains("sync[s1]: ghost no longer offered (404), skipping"));
  EXPECT_TRUE(logs.contains("sync[s1]: download plan \u2014 4 tables, ~1505 rows: products, brands, orders, ghost"));

  // Readiness rises tier by tier; progress stays below 100 until the finish.
  auto statuses = sink->statuses();
  std::vector<Readiness> rises;
  bool finished = false;
  for (const auto& s : statuses) {
    // Equal neighbours are merged, but a drop in readiness would stay as an extra entry and fail
    // the comparison below.
    if (rises.empty() || rises.back() != s.readiness) rises.push_back(s.readiness);
    // Set before the check, so the first status at 100 is itself exempt from the limit of 99.
    if (s.progress == 100) finished = true;
    if (!finished) {
      EXPECT_LE(s.progress, 99);
    }
  }
  EXPECT_EQ(rises, (std::vector<Readiness>{Readiness::None, Readiness::Core, Readiness::Catalog, Readiness::Full}));
  auto last = *last_status();
  EXPECT_EQ(last.progress, 100);
  EXPECT_FALSE(last.table);
  EXPECT_FALSE(last.eta_seconds);
  // The manual clock has not moved yet, so the start is exactly kStartMs.
  EXPECT_EQ(last.started_at, kStartMs);

  // The next flush names every plan table.
  clock.advance(std::chrono::milliseconds(120));
  ASSERT_TRUE(eventually([&] { return !sink->changes().empty(); }));
  EXPECT_EQ(sink->changes()[0].tables, (std::vector<std::string>{"brands", "ghost", "orders", "products"}));
  // A catch-up from the plan's position and a top-up check follow.
  ASSERT_EQ(backend.requests("delta").size(), 1u);
  EXPECT_EQ(backend.requests("delta")[0].query, "limit=500&from_lsn=0%2F100");
  EXPECT_EQ(backend.requests("info").size(), 2u);
}

// What the back end finds stored when it serves each request. The next page's request goes
// out while the page before commits, so it is held until that page's cursor is stored;
// readiness "core" and a "sync:changed" naming the core tables come before the catalog tier.
TEST_F(ActorTest, EachPageStoresItsPlaceAndTheCoreTierIsReportedBeforeTheCatalog) {
  backend.offer("products", 3, 1);
  backend.offer("brands", 2, 1);
  backend.offer("orders", 1);
  std::mutex mu;
  nlohmann::json seen = nlohmann::json::array();
  std::vector<RecordingSink::Changed> changed_at_catalog;
  std::optional<status::Status> status_at_catalog;
  std::string readiness_at_catalog;
  nlohmann::json brands_at_catalog;
  backend.before_table = [&](const kv_test::ServedRequest& r) -> std::optional<FakeBackend::Response> {
    const auto name = FakeBackend::param(r.query, "name");
    const auto cursor = FakeBackend::param(r.query, "cursor");
    // Without this wait the snapshot below could be taken before the page's commit and show the
    // previous place.
    if (!cursor.empty()) {
      EXPECT_TRUE(eventually([&] { return meta("bs_cursor:" + name) == cursor; })) << r.query;
    }
    if (name == "brands" && cursor.empty()) {
      // The changed-table flush waits on the manual clock, which has to be moved by hand before a
      // change can show up.
      clock.advance(120ms);
      EXPECT_TRUE(eventually([&] { return !sink->changes().empty(); }));
      std::lock_guard lock(mu);
      changed_at_catalog = sink->changes();
      status_at_catalog = last_status();
      readiness_at_catalog = meta("readiness");
      brands_at_catalog = file.value("SELECT count(*) FROM brands");
    }
    // The lock inside the branch above has ended with its block; a std::mutex must not be locked
    // twice by one thread.
    std::lock_guard lock(mu);
    seen.push_back({r.query, place(file)});
    return std::nullopt;
  };
  activate();
  ASSERT_TRUE(wait_ready());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, nlohmann::json::parse(R"([
      ["name=products&limit=1000", []],
      ["name=products&limit=1000&cursor=c1", [["bs_cursor:products", "c1"]]],
      ["name=products&limit=1000&cursor=c2", [["bs_cursor:products", "c2"]]],
      ["name=brands&limit=1000", [["bs_done:products", "1"]]],
      ["name=brands&limit=1000&cursor=c1", [["bs_cursor:brands", "c1"], ["bs_done:products", "1"]]],
      ["name=orders&limit=1000", [["bs_done:brands", "1"], ["bs_done:products", "1"]]]
    ])"));
    // One flush with products alone: brands has no row stored yet when its first page is asked
    // for.
    EXPECT_EQ(changed_at_catalog, (std::vector<RecordingSink::Changed>{{"s1", {"products"}}}));
    EXPECT_EQ(readiness_at_catalog, "core");
    ASSERT_TRUE(status_at_catalog);
    EXPECT_EQ(status_at_catalog->readiness, Readiness::Core);
    EXPECT_EQ(status_at_catalog->table, "brands");
    EXPECT_LE(status_at_catalog->progress, 99);
    EXPECT_EQ(brands_at_catalog, 0);
  }
  EXPECT_EQ(place(file), nlohmann::json::array());
}

// At readiness "core" an ingest is written between two pages of the catalog tier and its
// table is reported with the next changed-table flush.
TEST_F(ActorTest, AnIngestDuringTheDownloadIsWrittenOnceTheCoreTierIsIn) {
  backend.offer("products", 1);
  backend.offer("brands", 2, 1);
  backend.offer("orders", 1);
  std::mutex mu;
  std::vector<RecordingSink::Changed> changed;
  status::Readiness readiness = Readiness::None;
  backend.before_table = [&](const kv_test::ServedRequest& r) -> std::optional<FakeBackend::Response> {
    const auto name = FakeBackend::param(r.query, "name");
    const auto cursor = FakeBackend::param(r.query, "cursor");
    if (name == "brands" && cursor.empty()) {
      types::SyncEvent e{"INSERT", "orders", nlohmann::json{{"id", "i1"}, {"n", 7}}, std::nullopt, "0/99", ""};
      EXPECT_TRUE(manager->send("s1", actor::Ingest{{e}}));
    } else if (name == "brands") {
      // Handled after the page in flight: held here until it is written.
      EXPECT_TRUE(eventually([&] { return file.value("SELECT count(*) FROM orders WHERE id = 'i1'") == 1; }));
      // The table is marked just after the commit, so the flush that reports it may be a later one.
      EXPECT_TRUE(eventually([&] {
        // Each poll moves the clock another 120 ms, so a flush that came too early is followed by
        // a further one.
        clock.advance(120ms);
        for (const auto& c : sink->changes()) {
          if (std::find(c.tables.begin(), c.tables.end(), "orders") != c.tables.end()) return true;
        }
        return false;
      }));
      std::lock_guard lock(mu);
      changed = sink->changes();
      readiness = last_status()->readiness;
    }
    return std::nullopt;
  };
  activate();
  ASSERT_TRUE(wait_ready());
  std::lock_guard lock(mu);
  EXPECT_EQ(readiness, Readiness::Core);
  // Flushes are merged into a set because products and orders may be reported together or apart.
  std::set<std::string> tables;
  for (const auto& c : changed) {
    EXPECT_EQ(c.shop, "s1");
    tables.insert(c.tables.begin(), c.tables.end());
  }
  EXPECT_EQ(tables, (std::set<std::string>{"orders", "products"}));
  // The page for orders adds its own row and leaves the ingested i1 in place.
  EXPECT_EQ(file.rows("SELECT id, n FROM orders ORDER BY id"),
            nlohmann::json::parse(R"([["i1", 7], ["orders-0", 0]])"));
}

// The seeded state stands for a download halted in the middle: products done, one brands page
// stored, the plan started a day (86400000 ms) ago. The first request must therefore be brands
// from c1.
TEST_F(ActorTest, ADownloadResumesFromItsStoredPlanAndCursor) {
  backend.offer("products", 1);
  backend.offer("brands", 3, 1);
  backend.offer("orders", 1);
  file.exec("CREATE TABLE extra (id TEXT PRIMARY KEY)");
  backend.offer("extra", 1);
  const std::string plan =
      R"({"lsn":"0/50","tables":[{"name":"products","tier":"core","rows":1},{"name":"brands","tier":"catalog","rows":3},)"
      R"({"name":"orders","tier":"history","rows":1},{"name":"extra","tier":"history","rows":null}],"topup":false})";
  file.exec("INSERT INTO sync_meta VALUES ('s1', 'bs_plan', '" + plan + "')");
  file.exec("INSERT INTO sync_meta VALUES ('s1', 'bs_started_at', '" + std::to_string(kStartMs - 86400000) + "')");
  file.exec("INSERT INTO sync_meta VALUES ('s1', 'bs_done:products', '1')");
  file.exec("INSERT INTO sync_meta VALUES ('s1', 'bs_cursor:brands', 'c1')");
  activate();
  ASSERT_TRUE(wait_ready());
  EXPECT_TRUE(logs.contains("sync[s1]: resuming download plan (4 tables)"));
  auto tables = backend.requests("table");
  ASSERT_FALSE(tables.empty());
  EXPECT_EQ(tables[0].query, "name=brands&limit=1000&cursor=c1");
  // The position comes from the stored plan, not from the back end's 0/100 seen in a fresh
  // download.
  EXPECT_EQ(meta("bootstrap_lsn"), "0/50");
  EXPECT_EQ(file.value("SELECT count(*) FROM brands"), 2);  // the first page came before the stop
}

// 1036800000 ms is 12 days. The stored plan is dropped, which shows in the position: 0/100 from a
// fresh plan rather than the stored 0/50.
TEST_F(ActorTest, APlanTwelveDaysOldStartsOver) {
  backend.offer("products", 1);
  const std::string plan = R"({"lsn":"0/50","tables":[{"name":"products","tier":"core","rows":1}],"topup":false})";
  file.exec("INSERT INTO sync_meta VALUES ('s1', 'bs_plan', '" + plan + "')");
  file.exec("INSERT INTO sync_meta VALUES ('s1', 'bs_started_at', '" + std::to_string(kStartMs - 1036800000) + "')");
  activate();
  ASSERT_TRUE(wait_ready());
  EXPECT_FALSE(logs.contains("resuming download plan"));
  EXPECT_EQ(meta("bootstrap_lsn"), "0/100");
}

// A downloaded shop that knows only products, with brands and orders newly offered.
void seed_for_topup(TempDb& file, FakeBackend& backend) {
  file.exec("INSERT INTO sync_meta VALUES ('s1', 'synced_tables', '[\"products\"]'), ('s1', 'bootstrap_lsn', '0/10')");
  backend.offer("products", 1);
  backend.offer("brands", 2, 1);  // two pages: the second is the last, so no prefetch follows it
  backend.offer("orders", 1);
}

// With from set to an earlier request count, just the later requests are returned; a count equal
// to the size gives an empty list.
std::vector<std::string> table_queries(const FakeBackend& backend, std::size_t from = 0) {
  std::vector<std::string> out;
  const auto all = backend.requests("table");
  for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].query);
  return out;
}

// The first run stores page one of brands and then hangs on page two. The second run must ask for
// that page again from c1, then for orders, and leave products alone.
TEST_F(ActorTest, ATopUpStoppedAfterAPageResumesOnTheNextActivation) {
  seed_downloaded();
  seed_for_topup(file, backend);
  // Atomic because the test body clears it while the hook reads it on another thread.
  std::atomic<bool> hold{true};
  backend.before_table = [&](const kv_test::ServedRequest& r) -> std::optional<FakeBackend::Response> {
    if (hold && !FakeBackend::param(r.query, "cursor").empty()) return FakeBackend::Response::stall();
    return std::nullopt;
  };
  activate();
  ASSERT_TRUE(eventually([&] { return meta("bs_cursor:brands") == "c1"; }));
  EXPECT_TRUE(logs.contains("sync[s1]: top-up plan \u2014 2 tables, ~3 rows: brands, orders"));
  manager->deactivate();
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: stopped"); }));

  hold = false;
  // Counted after the actor has stopped, so the requests past this index belong to the second run.
  const auto before = backend.requests("table").size();
  // Moves the second opening five minutes past the first, so that the started_at check at the end
  // can tell them apart.
  clock.advance(std::chrono::minutes(5));
  manager->auth().set(auth::Token{"tok", 0});
  activate();
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: top-up complete"); }));
  EXPECT_TRUE(logs.contains("sync[s1]: resuming top-up (2 tables)"));
  EXPECT_EQ(table_queries(backend, before),
            (std::vector<std::string>{"name=brands&limit=1000&cursor=c1", "name=orders&limit=1000"}));
  EXPECT_EQ(file.value("SELECT count(*) FROM brands"), 2);
  EXPECT_EQ(meta("synced_tables"), R"(["brands","orders","products"])");
  EXPECT_EQ(meta("bootstrap_lsn"), "0/10");  // a top-up is no first download
  EXPECT_EQ(meta("bs_plan"), "<absent>");
  EXPECT_EQ(place(file), nlohmann::json::array());
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(last_status()->started_at, now_ms());  // the resumed plan's opening
}

// Sent to a downloaded shop during a top-up: the top-up and its stored place are dropped and
// the whole shop is downloaded again, up to the server's current position.
TEST_F(ActorTest, AResyncCommandDropsTheTopUpAndDownloadsTheShopAgain) {
  seed_downloaded();
  seed_for_topup(file, backend);
  backend.set_lsn("0/200");
  bool sent = false;  // on the back end's thread only
  std::mutex mu;
  nlohmann::json at_restart;
  backend.before_table = [&](const kv_test::ServedRequest& r) -> std::optional<FakeBackend::Response> {
    // The same query comes back during the full download, and without the flag it would send a
    // second resync.
    if (!sent && r.query == "name=brands&limit=1000&cursor=c1") {
      sent = true;
      EXPECT_TRUE(manager->send("s1", actor::Resync{}));
    } else if (r.query == "name=products&limit=1000") {
      // Parsed without exceptions: an absent plan yields a discarded value and fails the
      // comparison later instead of throwing inside the hook.
      auto plan = nlohmann::json::parse(meta("bs_plan"), nullptr, false);
      std::lock_guard lock(mu);
      at_restart = {meta("resyncing"), place(file), plan.is_object() ? plan["topup"] : plan};
    }
    return std::nullopt;
  };
  activate();
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: download complete"); }));
  EXPECT_TRUE(logs.contains("sync[s1]: full re-download requested"));
  // The top-up's two brands pages (the command is handled after either), then every table
  // from its first page.
  EXPECT_EQ(table_queries(backend),
            (std::vector<std::string>{"name=brands&limit=1000", "name=brands&limit=1000&cursor=c1",
                                      "name=products&limit=1000", "name=brands&limit=1000",
                                      "name=brands&limit=1000&cursor=c1", "name=orders&limit=1000"}));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(at_restart, nlohmann::json::parse(R"(["1", [], false])"));
  }
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(meta("resyncing"), "<absent>");
  EXPECT_EQ(meta("bootstrap_lsn"), "0/200");
  EXPECT_EQ(meta("last_lsn"), "0/200");
  EXPECT_EQ(meta("synced_tables"), R"(["brands","orders","products"])");
  EXPECT_EQ(file.value("SELECT count(*) FROM sync_meta WHERE key LIKE 'bs\\_%' ESCAPE '\\'"), 0);
}

// The command arrives while page one is being served. A restart would ask for the first page
// again, so exactly two requests show that the download simply went on.
TEST_F(ActorTest, AResyncDuringTheFirstDownloadChangesNothing) {
  backend.offer("products", 2, 1);
  backend.before_table = [&](const kv_test::ServedRequest& r) -> std::optional<FakeBackend::Response> {
    if (FakeBackend::param(r.query, "cursor").empty()) {
      EXPECT_TRUE(manager->send("s1", actor::Resync{}));
    }
    return std::nullopt;
  };
  activate();
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(table_queries(backend),
            (std::vector<std::string>{"name=products&limit=1000", "name=products&limit=1000&cursor=c1"}));
  EXPECT_FALSE(logs.contains("full re-download requested"));
  EXPECT_EQ(meta("resyncing"), "<absent>");
}

// The handler on the table path serves three one-row pages by itself. During the first it queues
// an outbox row through its own connection and sends a kick.
TEST_F(ActorTest, AKickDuringADownloadPushesBeforeTheNextPage) {
  backend.offer("products", 3, 1);
  bool kicked = false;
  backend.server.on(backend.path("table"), [&](const kv_test::ServedRequest& r) {
    if (!kicked) {
      kicked = true;
      auto c = platform::sqlite::Connection::open(file.path());
      EXPECT_TRUE(c->exec("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload) "
                          "VALUES ('s1', 'products', 'upsert', 'x', '{\"id\":\"x\"}')")
                      .ok());
      manager->send("s1", actor::Kick{});
    }
    std::string cursor;
    // Skips the eight characters of "cursor=c", so cursor=c2 gives 2, and that page holds p2 with
    // has_more false.
    if (auto p = r.query.find("cursor=c"); p != std::string::npos) cursor = r.query.substr(p + 8);
    const int at = cursor.empty() ? 0 : std::stoi(cursor);
    nlohmann::json page = {{"rows", {{{"id", "p" + std::to_string(at)}}}}, {"has_more", at < 2}};
    if (at < 2) page["next_cursor"] = "c" + std::to_string(at + 1);
    return kv_test::ScriptedResponse::json(200, page.dump());
  });
  activate();
  ASSERT_TRUE(wait_ready());
  std::vector<std::string> order;
  for (const auto& r : backend.server.requests()) order.push_back(r.path.substr(r.path.rfind('/') + 1) + "?" + r.query);
  // A missing entry gets the index order.size(), so a push that never happened fails the
  // comparison below.
  auto at = [&](const std::string& s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
  // The limit is c2 and not c1, because the c1 request may already be out while the first page
  // commits.
  EXPECT_LT(at("push?"), at("table?name=products&limit=1000&cursor=c2")) << ::testing::PrintToString(order);
  EXPECT_EQ(file.value("SELECT status FROM sync_outbox"), "synced");
}

}  // namespace
}  // namespace kavdron_sync_core::testing
