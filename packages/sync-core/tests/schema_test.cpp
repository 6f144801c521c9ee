#include <gtest/gtest.h>

#include "kavdron_sync_core/schema.hpp"
#include "test_db.hpp"

namespace kavdron_sync_core::schema {
namespace {

using testing::TempDb;

TEST(SchemaEnsure, CreatesTheEngineTablesWithTurnIdLast) {
  TempDb db;
  ASSERT_TRUE(ensure(db.conn()).ok());

  // Each row is name, type, NOT NULL flag, default and primary key position, where 0 means outside
  // the key. The default comes back as SQL text, hence the inner quotes in "'pending'". Rows
  // follow column order, so moving a column fails the test.
  EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('sync_outbox')"),
            nlohmann::json::parse(R"x([
              ["id", "INTEGER", 0, null, 1],
              ["shop_id", "TEXT", 1, null, 0],
              ["table_name", "TEXT", 1, null, 0],
              ["operation", "TEXT", 1, null, 0],
              ["row_id", "TEXT", 1, null, 0],
              ["payload", "TEXT", 1, null, 0],
              ["known_updated_at", "TEXT", 0, null, 0],
              ["base", "TEXT", 0, null, 0],
              ["status", "TEXT", 1, "'pending'", 0],
              ["attempt_count", "INTEGER", 1, "0", 0],
              ["issue_type", "TEXT", 0, null, 0],
              ["last_error", "TEXT", 0, null, 0],
              ["server_row", "TEXT", 0, null, 0],
              ["conflict_fields", "TEXT", 0, null, 0],
              ["created_at", "TEXT", 1, "strftime('%Y-%m-%dT%H:%M:%fZ','now')", 0],
              ["updated_at", "TEXT", 1, "strftime('%Y-%m-%dT%H:%M:%fZ','now')", 0],
              ["turn_id", "TEXT", 0, null, 0]])x"));
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            nlohmann::json::parse(R"([["idx_sync_outbox_row_status"], ["idx_sync_outbox_shop_row"],
                                      ["idx_sync_outbox_shop_status_id"]])"));
  EXPECT_EQ(db.rows("SELECT name, pk FROM pragma_table_info('sync_turns')"),
            nlohmann::json::parse(R"([["id", 1], ["seller_id", 0], ["started_at", 0]])"));
  // The key positions 1 and 2 show a composite primary key, so one table and row id pair has at
  // most one reject.
  EXPECT_EQ(db.rows("SELECT name, pk FROM pragma_table_info('sync_rejects')"),
            nlohmann::json::parse(R"([["table_name", 1], ["row_id", 2], ["error", 0], ["row", 0], ["at", 0]])"));
  EXPECT_EQ(db.rows("SELECT name, pk FROM pragma_table_info('sync_meta')"),
            nlohmann::json::parse(R"([["shop_id", 1], ["key", 2], ["value", 0]])"));
}

TEST(SchemaEnsure, OutboxDefaultsAndChecksHold) {
  TempDb db;
  ASSERT_TRUE(ensure(db.conn()).ok());
  db.exec("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload) VALUES ('s', 't', 'upsert', 'r', '{}')");
  // substr counts from 1: in a 24-character stamp such as 2000-01-01T00:00:00.000Z, position 11 is
  // the T and position 24 the closing Z.
  EXPECT_EQ(db.rows("SELECT status, attempt_count, length(created_at), substr(created_at, 11, 1), substr(created_at, 24) "
                    "FROM sync_outbox"),
            nlohmann::json::parse(R"([["pending", 0, 24, "T", "Z"]])"));
  EXPECT_FALSE(db.conn()
                   .exec("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload) "
                         "VALUES ('s', 't', 'merge', 'r', '{}')")
                   .ok());
  // The operation is a valid one here, so the refusal comes from the status 'done'.
  EXPECT_FALSE(db.conn()
                   .exec("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload, status) "
                         "VALUES ('s', 't', 'delete', 'r', '{}', 'done')")
                   .ok());
}

TEST(SchemaEnsure, MigratesAnOlderOutboxAndIsIdempotent) {
  TempDb db;
  // This older table has 14 columns, numbered 0 to 13 by cid, and lacks base, conflict_fields and
  // turn_id.
  db.exec(
      "CREATE TABLE sync_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, shop_id TEXT NOT NULL, "
      "table_name TEXT NOT NULL, operation TEXT NOT NULL, row_id TEXT NOT NULL, payload TEXT NOT NULL, "
      "known_updated_at TEXT, status TEXT NOT NULL DEFAULT 'pending', attempt_count INTEGER NOT NULL DEFAULT 0, "
      "issue_type TEXT, last_error TEXT, server_row TEXT, created_at TEXT, updated_at TEXT)");
  ASSERT_TRUE(ensure(db.conn()).ok());
  // Added columns go to the end, so cid 14 and up selects just the new ones; 14 plus 3 gives the
  // 17 checked below.
  const auto added = db.rows("SELECT name, type FROM pragma_table_info('sync_outbox') WHERE cid >= 14");
  EXPECT_EQ(added, nlohmann::json::parse(R"([["base", "TEXT"], ["conflict_fields", "TEXT"], ["turn_id", "TEXT"]])"));

  // The stored SQL text is compared as well, so a second run that rebuilt or altered a table
  // differently would show.
  const auto before = db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(ensure(db.conn()).ok());
  EXPECT_EQ(db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), before);
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM pragma_table_info('sync_outbox')"), 17);
}

TEST(SchemaEnsure, ReportsTheDatabaseText) {
  TempDb db;
  // A view occupying the table's name makes ensure fail inside SQLite.
  db.exec("CREATE VIEW sync_outbox AS SELECT 1 AS id");
  auto r = ensure(db.conn());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is<SyncError::Db>());
  // rfind from position 0 is a starts-with test; the rest of the text is SQLite's own message.
  EXPECT_EQ(r.error().display().rfind("db: error returned from database: (code: 1) ", 0), 0u) << r.error().display();
}

}  // namespace
}  // namespace kavdron_sync_core::schema
