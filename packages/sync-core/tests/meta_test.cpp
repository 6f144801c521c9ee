/*
 * Checks the key/value rows of sync_meta, the readiness derived from them and the outbox counts
 * against a temporary SQLite database. Meta, PersistedReadiness and OutboxCounts are aliases of
 * one fixture, which creates the engine tables before each test body runs. The tests write through
 * meta::set or raw SQL, then compare either the stored rows or the value returned by the function
 * under test.
 */
#include <gtest/gtest.h>

#include "actor/readiness.hpp"
#include "meta.hpp"
#include "outbox/counts.hpp"
#include "kavdron_sync_core/schema.hpp"
#include "test_db.hpp"

namespace kavdron_sync_core {
namespace {

using status::Readiness;
using testing::TempDb;

class SyncTables : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(schema::ensure(db.conn()).ok()); }
  TempDb db;
};

using Meta = SyncTables;

TEST_F(Meta, SetReplacesPerShopAndKey) {
  auto& c = db.conn();
  ASSERT_TRUE(meta::set(c, "s1", "last_lsn", "0/10").ok());
  ASSERT_TRUE(meta::set(c, "s1", "last_lsn", "0/20").ok());
  ASSERT_TRUE(meta::set(c, "s2", "last_lsn", "0/30").ok());
  EXPECT_EQ(db.rows("SELECT shop_id, key, value FROM sync_meta ORDER BY shop_id"),
            nlohmann::json::parse(R"([["s1", "last_lsn", "0/20"], ["s2", "last_lsn", "0/30"]])"));
  EXPECT_EQ(meta::get(c, "s1", "last_lsn").value(), "0/20");
  EXPECT_EQ(meta::get(c, "s3", "last_lsn").value(), std::nullopt);
}

// Two neighbours must survive: key bsx, which an unescaped LIKE 'bs_%' would match because _
// stands for one character there, and bs_plan of shop s2.
TEST_F(Meta, RemoveAndClearBootstrapTouchOnlyTheirKeys) {
  auto& c = db.conn();
  for (const char* key : {"bs_plan", "bs_cursor:items", "bs_done:items", "bsx", "readiness", "last_lsn"}) {
    ASSERT_TRUE(meta::set(c, "s1", key, "v").ok());
  }
  ASSERT_TRUE(meta::set(c, "s2", "bs_plan", "v").ok());
  ASSERT_TRUE(meta::remove(c, "s1", "last_lsn").ok());
  ASSERT_TRUE(meta::clear_bootstrap(c, "s1").ok());
  EXPECT_EQ(db.rows("SELECT shop_id, key FROM sync_meta ORDER BY shop_id, key"),
            nlohmann::json::parse(R"([["s1", "bsx"], ["s1", "readiness"], ["s2", "bs_plan"]])"));
}

TEST_F(Meta, FailuresAreDbErrors) {
  db.exec("DROP TABLE sync_meta");
  auto r = meta::get(db.conn(), "s", "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "db: error returned from database: (code: 1) no such table: sync_meta");
  EXPECT_FALSE(meta::set(db.conn(), "s", "k", "v").ok());
}

using PersistedReadiness = SyncTables;

// A non-empty stored readiness decides alone, so "Core" gives None even with bootstrap_done at
// "1". An absent or empty one falls back to bootstrap_done, where "1" gives Full and "true" does
// not.
TEST_F(PersistedReadiness, StoredReadinessThenBootstrapDone) {
  struct Case {
    std::optional<const char*> readiness;
    std::optional<const char*> done;
    Readiness want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, Readiness::None},
      {"catalog", "1", Readiness::Catalog},
      {"core", std::nullopt, Readiness::Core},
      {"full", std::nullopt, Readiness::Full},
      {"", "1", Readiness::Full},
      {std::nullopt, "1", Readiness::Full},
      {std::nullopt, "true", Readiness::None},
      {"Core", "1", Readiness::None},
      {"none", "1", Readiness::None},
  };
  for (const auto& c : cases) {
    // The cases share one database, so rows of the previous case would otherwise leak into this
    // one.
    db.exec("DELETE FROM sync_meta");
    if (c.readiness) {
      ASSERT_TRUE(meta::set(db.conn(), "s", "readiness", *c.readiness).ok());
    }
    if (c.done) {
      ASSERT_TRUE(meta::set(db.conn(), "s", "bootstrap_done", *c.done).ok());
    }
    // A full readiness under another shop: a lookup that ignored the shop could return Full for
    // the first case, which wants None.
    ASSERT_TRUE(meta::set(db.conn(), "other", "readiness", "full").ok());
    auto got = actor::persisted_readiness(db.conn(), "s");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.readiness.value_or("-") << " / " << c.done.value_or("-");
  }
}

using OutboxCounts = SyncTables;

TEST_F(OutboxCounts, PendingIncludesSyncing) {
  auto add = [&](const char* shop, const char* status, int n) {
    for (int i = 0; i < n; ++i) {
      db.exec(std::string("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload, status) "
                          "VALUES ('") + shop + "', 't', 'upsert', 'r', '{}', '" + status + "')");
    }
  };
  add("s", "pending", 2);
  add("s", "syncing", 1);
  add("s", "conflict", 1);
  add("s", "synced", 5);
  add("s", "failed", 1);
  add("other", "pending", 4);
  // Two pending plus one syncing give 3, and the single conflict gives 1. Synced and failed rows
  // and the other shop's four add nothing.
  EXPECT_EQ(outbox::counts(db.conn(), "s").value(), (outbox::Counts{3, 1}));
  EXPECT_EQ(outbox::counts(db.conn(), "empty").value(), (outbox::Counts{0, 0}));
}

}  // namespace
}  // namespace kavdron_sync_core
