/*
 * Checks the rewriting of space-separated UTC timestamps into the ISO form with T, three decimals
 * and Z, first on single strings and then across a whole database. The repair tests fill a TempDb,
 * run repair() on its connection, and check both the stored values and the log lines. Work is done
 * per pair of table and column, and each pair succeeds or is undone as a unit.
 */
#include <gtest/gtest.h>

#include "timestamps.hpp"
#include "test_db.hpp"

namespace kavdron_sync_core::timestamps {
namespace {

using testing::TempDb;

// The zone must be stated and be zero: Z, +00, +0000 or +00:00. The fraction is cut, not rounded,
// to three digits and padded with zeros, so .1234567 gives .123, .5 gives .500 and a bare point
// gives .000. Any other input gives nullopt, including text already in the T form, text with no
// zone, and text with something after the zone.
TEST(TimestampsNormalize, RewritesOnlySpaceSeparatedUtcTimestamps) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"2024-05-01 10:20:30+00", "2024-05-01T10:20:30.000Z"},
      {"2024-05-01 10:20:30.1234567+00:00", "2024-05-01T10:20:30.123Z"},
      {"2024-05-01 10:20:30.5Z", "2024-05-01T10:20:30.500Z"},
      {"2024-05-01 10:20:30.Z", "2024-05-01T10:20:30.000Z"},
      {"2024-05-01 10:20:30+0000", "2024-05-01T10:20:30.000Z"},
      {"2024-05-01 10:20:30Z", "2024-05-01T10:20:30.000Z"},
      {"2024-05-01 10:20:30.12+00", "2024-05-01T10:20:30.120Z"},
      {"2024-05-01 10:20:30", std::nullopt},
      {"2024-05-01 10:20:30+01", std::nullopt},
      {"2024-05-01 10:20:30.123", std::nullopt},
      {"2024-05-01T10:20:30Z", std::nullopt},
      {"2024-05-01 10:20:3", std::nullopt},
      {"", std::nullopt},
      {"2024/05/01 10:20:30Z", std::nullopt},
      {"2024-05-01 10-20-30Z", std::nullopt},
      {"2024-05-0x 10:20:30Z", std::nullopt},
      {"2024-05-01 10:20:30+00 ", std::nullopt},
      {"2024-05-01 10:20:30.1x+00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

class TimestampsRepair : public ::testing::Test {
 protected:
  void SetUp() override { testing::enable_sync_logs(); }
  TempDb db;
};

// The name column holds the same text as updated_at but stays as it is, because the column name
// decides what is repaired. Each count covers rewritten values: updated_at has two space-separated
// values, but the one without a zone is kept, so its count is 1.
TEST_F(TimestampsRepair, RewritesCandidatesAndLogsEachPair) {
  db.exec("CREATE TABLE products (id TEXT PRIMARY KEY, updated_at TEXT, created_at TEXT, name TEXT)");
  db.exec(
      "INSERT INTO products VALUES "
      "('a', '2024-05-01 10:20:30+00', '2024-05-01T00:00:00.000Z', '2024-05-01 10:20:30+00'),"
      "('b', '2024-05-01 10:20:30', '2024-05-02 01:02:03.5Z', NULL)");
  platform::log::Capture logs;

  ASSERT_TRUE(repair(db.conn()).ok());

  EXPECT_EQ(db.rows("SELECT id, updated_at, created_at, name FROM products ORDER BY id"),
            nlohmann::json::parse(R"([
              ["a", "2024-05-01T10:20:30.000Z", "2024-05-01T00:00:00.000Z", "2024-05-01 10:20:30+00"],
              ["b", "2024-05-01 10:20:30", "2024-05-02T01:02:03.500Z", null]])"));
  EXPECT_TRUE(logs.contains("sync: normalized 1 products.updated_at timestamps"));
  EXPECT_TRUE(logs.contains("sync: normalized 1 products.created_at timestamps"));
  for (const auto& r : logs.records()) {
    if (r.message.rfind("sync: normalized", 0) == 0) {
      EXPECT_EQ(r.target, "kavdron_sync_core::timestamps");
    }
  }
}

// A value that looks like a candidate but has no zone is kept, yet its pair still gets a log line.
// A pair with no candidate at all logs nothing, as the clean table in the next test shows.
TEST_F(TimestampsRepair, LogsACountOfZeroWhenNoCandidateNormalizes) {
  db.exec("CREATE TABLE orders (id TEXT PRIMARY KEY, paid_at TEXT)");
  db.exec("INSERT INTO orders VALUES ('o1', '2024-05-01 10:20:30')");
  platform::log::Capture logs;
  ASSERT_TRUE(repair(db.conn()).ok());
  EXPECT_EQ(db.value("SELECT paid_at FROM orders"), "2024-05-01 10:20:30");
  EXPECT_TRUE(logs.contains("sync: normalized 0 orders.paid_at timestamps"));
}

// The first two tables are passed over by name, and syncing_log shows that the match reaches
// beyond names with an underscore right after "sync". The table kv has no rowid by which a row
// could be addressed. The table clean is eligible, but its value is already in the final form.
TEST_F(TimestampsRepair, SkipsEngineTablesRowidlessTablesAndEmptyPairs) {
  db.exec("CREATE TABLE sync_outbox (id INTEGER PRIMARY KEY, created_at TEXT)");
  db.exec("CREATE TABLE syncing_log (id TEXT, seen_at TEXT)");
  db.exec("CREATE TABLE kv (id TEXT PRIMARY KEY, stamped_at TEXT) WITHOUT ROWID");
  db.exec("CREATE TABLE clean (id TEXT PRIMARY KEY, done_at TEXT)");
  const char* stamp = "'2024-05-01 10:20:30Z'";
  db.exec(std::string("INSERT INTO sync_outbox VALUES (1, ") + stamp + ")");
  db.exec(std::string("INSERT INTO syncing_log VALUES ('x', ") + stamp + ")");
  db.exec(std::string("INSERT INTO kv VALUES ('k', ") + stamp + ")");
  db.exec("INSERT INTO clean VALUES ('c', '2024-05-01T10:20:30.000Z')");
  platform::log::Capture logs;

  ASSERT_TRUE(repair(db.conn()).ok());

  EXPECT_EQ(db.value("SELECT created_at FROM sync_outbox"), "2024-05-01 10:20:30Z");
  EXPECT_EQ(db.value("SELECT seen_at FROM syncing_log"), "2024-05-01 10:20:30Z");
  EXPECT_EQ(db.value("SELECT stamped_at FROM kv"), "2024-05-01 10:20:30Z");
  EXPECT_FALSE(logs.contains("sync: normalized"));
}

// The byte FF cannot occur in UTF-8. One such candidate makes repair() give up the pair without an
// error: the good value in row t is not rewritten either, and no count is logged.
TEST_F(TimestampsRepair, ACandidateThatIsNotTextLeavesItsWholePairAlone) {
  db.exec("CREATE TABLE notes (id TEXT PRIMARY KEY, read_at TEXT)");
  // The second value is text holding a byte that is not UTF-8.
  db.exec("INSERT INTO notes VALUES ('t', '2024-05-01 10:20:30Z'), "
          "('b', CAST(X'323032342D30352D30312031303A32303A33305AFF' AS TEXT))");
  platform::log::Capture logs;
  ASSERT_TRUE(repair(db.conn()).ok());
  EXPECT_EQ(db.value("SELECT read_at FROM notes WHERE id = 't'"), "2024-05-01 10:20:30Z");
  EXPECT_FALSE(logs.contains("sync: normalized"));
}

// Three pairs show the extent of a failure. The pair in a_first was finished earlier and keeps its
// new value, b_bad returns to its old values in both rows, and c_later is not reached.
TEST_F(TimestampsRepair, AFailingPairIsRolledBackAndEndsTheRepair) {
  const char* stamp = "'2024-05-01 10:20:30+00'";
  db.exec("CREATE TABLE a_first (id TEXT PRIMARY KEY, done_at TEXT)");
  // Row y refuses its rewritten value, after row x of the same pair was rewritten.
  db.exec("CREATE TABLE b_bad (id TEXT PRIMARY KEY, paid_at TEXT CHECK (paid_at NOT LIKE '%Z' OR id <> 'y'))");
  db.exec("CREATE TABLE c_later (id TEXT PRIMARY KEY, seen_at TEXT)");
  db.exec(std::string("INSERT INTO a_first VALUES ('a', ") + stamp + ")");
  db.exec(std::string("INSERT INTO b_bad VALUES ('x', ") + stamp + "), ('y', " + stamp + ")");
  db.exec(std::string("INSERT INTO c_later VALUES ('c', ") + stamp + ")");
  platform::log::Capture logs;

  auto r = repair(db.conn());
  ASSERT_FALSE(r.ok());
  // Unlike the unreadable value in the test above, a refused write is returned to the caller, with
  // SQLite's own message inside.
  EXPECT_TRUE(r.error().is<SyncError::Db>());
  EXPECT_NE(r.error().display().find("CHECK constraint failed"), std::string::npos) << r.error().display();

  EXPECT_EQ(db.value("SELECT done_at FROM a_first"), "2024-05-01T10:20:30.000Z");
  EXPECT_EQ(db.rows("SELECT paid_at FROM b_bad ORDER BY id"),
            nlohmann::json::parse(R"([["2024-05-01 10:20:30+00"], ["2024-05-01 10:20:30+00"]])"));
  EXPECT_EQ(db.value("SELECT seen_at FROM c_later"), "2024-05-01 10:20:30+00");
  EXPECT_TRUE(logs.contains("sync: normalized 1 a_first.done_at timestamps"));
  EXPECT_FALSE(logs.contains("b_bad"));
  // SQLite rejects BEGIN while a transaction is open, so this succeeds only if the failed pair was
  // fully closed.
  EXPECT_TRUE(db.conn().exec("BEGIN; COMMIT").ok());  // no transaction left open
}

// A doubled quote inside a quoted SQL name stands for one quote. If repair() pasted the bare name
// into its statements, that quote would end the name early and break the SQL. The log line shows
// the name without the doubling.
TEST_F(TimestampsRepair, OddTableAndColumnNamesAreQuoted) {
  db.exec(R"(CREATE TABLE "we""ird table" (id TEXT PRIMARY KEY, "odd "" name_at" TEXT))");
  db.exec(R"(INSERT INTO "we""ird table" VALUES ('r', '2024-05-01 10:20:30+00:00'))");
  platform::log::Capture logs;
  ASSERT_TRUE(repair(db.conn()).ok());
  EXPECT_EQ(db.value(R"(SELECT "odd "" name_at" FROM "we""ird table")"), "2024-05-01T10:20:30.000Z");
  EXPECT_TRUE(logs.contains("sync: normalized 1 we\"ird table.odd \" name_at timestamps"));
}

}  // namespace
}  // namespace kavdron_sync_core::timestamps
