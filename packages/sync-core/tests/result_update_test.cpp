/*
 * Checks how the outcome of a push becomes an UPDATE of its outbox row. result_update picks a SET
 * clause and the values for its placeholders, and result_update_sql wraps the clause into the full
 * statement, whose last placeholder is the row id. One test runs these statements on a real table
 * through record, the other compares the texts themselves.
 */
#include <gtest/gtest.h>

#include "outbox/result_update.hpp"
#include "kavdron_sync_core/schema.hpp"
#include "test_db.hpp"

namespace kavdron_sync_core::outbox {
namespace {

using nlohmann::json;
using types::PushError;
using types::PushResult;
using testing::TempDb;

// Records `result` on a fresh outbox row whose attempt_count is `attempts` and gives
// (status, issue_type, last_error, server_row, conflict_fields, attempt_count) afterwards.
json record(TempDb& db, const PushResult& result, std::int64_t attempts) {
  db.exec("DELETE FROM sync_outbox");
  // The 'old' markers and the fixed past updated_at show afterwards which columns the statement
  // wrote and which it left alone.
  db.exec("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload, status, attempt_count, issue_type, "
          "last_error, updated_at) VALUES ('s', 'items', 'upsert', 'r', '{}', 'syncing', " +
          std::to_string(attempts) + ", 'old', 'old', '2000-01-01T00:00:00.000Z')");
  const auto id = db.value("SELECT id FROM sync_outbox").get<std::int64_t>();
  auto u = result_update(result, attempts);
  auto st = db.conn().prepare(result_update_sql(u.clause));
  EXPECT_TRUE(st.ok()) << st.error().display();
  int i = 1;
  for (const auto& v : u.values) {
    // An empty optional still takes up its placeholder and is bound as NULL; skipping it would
    // shift the later values.
    EXPECT_TRUE((v ? st->bind_text(i, *v) : st->bind_null(i)).ok());
    ++i;
  }
  // Here i is one past the clause's values, which is the position of the id in WHERE.
  EXPECT_TRUE(st->bind_int64(i, id).ok());
  EXPECT_TRUE(st->step().ok());
  EXPECT_NE(db.value("SELECT updated_at FROM sync_outbox"), "2000-01-01T00:00:00.000Z");
  return db.rows("SELECT status, issue_type, last_error, server_row, conflict_fields, attempt_count FROM sync_outbox")[0];
}

TEST(ResultUpdate, EachOutcomeOnARealOutboxRow) {
  TempDb db;
  ASSERT_TRUE(schema::ensure(db.conn()).ok());
  const PushError conflict{"conflict", json{{"name", "S"}, {"id", "r"}}, {"name", "price"}};
  struct Case {
    const char* what;
    PushResult result;
    std::int64_t attempts;
    const char* want;
  };
  // The attempts value is the count before this push, and the SQL adds one. A server_error at 2
  // goes back to pending with count 3, while at 3 the row fails with count 4. A conflict ignores
  // that limit and keeps the old last_error. Success leaves the count and old error texts, even if
  // an error record came along. The server row is stored with sorted keys, so id precedes name.
  const Case cases[] = {
      {"ok", {0, true, std::nullopt}, 1, R"(["synced", "old", "old", null, null, 1])"},
      {"ok with an error", {0, true, PushError{"conflict", std::nullopt, {}}}, 0,
       R"(["synced", "old", "old", null, null, 0])"},
      {"no error record", {0, false, std::nullopt}, 0,
       R"(["pending", "server_error", "server_error", null, null, 1])"},
      {"server_error at 2", {0, false, PushError{"server_error", std::nullopt, {}}}, 2,
       R"(["pending", "server_error", "server_error", null, null, 3])"},
      {"server_error at 3", {0, false, PushError{"server_error", std::nullopt, {}}}, 3,
       R"(["failed", "server_error", "server_error", null, null, 4])"},
      {"conflict", {0, false, conflict}, 0,
       R"(["conflict", "conflict", "old", "{\"id\":\"r\",\"name\":\"S\"}", "[\"name\",\"price\"]", 1])"},
      {"conflict without fields or row", {0, false, PushError{"conflict", std::nullopt, {}}}, 5,
       R"(["conflict", "conflict", "old", null, null, 6])"},
      {"other code", {0, false, PushError{"table_not_writable", std::nullopt, {}}}, 0,
       R"(["failed", "table_not_writable", "table_not_writable", null, null, 1])"},
      {"codes are case-sensitive", {0, false, PushError{"Conflict", json{{"id", "r"}}, {"x"}}}, 0,
       R"(["failed", "Conflict", "Conflict", null, null, 1])"},
  };
  for (const auto& c : cases) EXPECT_EQ(record(db, c.result, c.attempts), json::parse(c.want)) << c.what;
}

TEST(ResultUpdate, ClauseTexts) {
  EXPECT_EQ(result_update({0, true, std::nullopt}, 0), (ResultUpdate{"status = 'synced'", {}}));
  EXPECT_EQ(result_update({0, false, std::nullopt}, 2).clause,
            "status = 'pending', issue_type = 'server_error', last_error = 'server_error', "
            "attempt_count = attempt_count + 1");
  // Without a server row the clause keeps its server_row placeholder and pairs it with an empty
  // value, so the text is the same for every conflict.
  EXPECT_EQ(result_update({0, false, PushError{"conflict", std::nullopt, {"a"}}}, 0),
            (ResultUpdate{"status = 'conflict', issue_type = 'conflict', server_row = ?, conflict_fields = ?, "
                          "attempt_count = attempt_count + 1",
                          {std::nullopt, R"(["a"])"}}));
  // An unlisted code is bound as a value, once for each of the two columns, and is not written
  // into the SQL text.
  EXPECT_EQ(result_update({0, false, PushError{"nope", std::nullopt, {}}}, 0),
            (ResultUpdate{"status = 'failed', issue_type = ?, last_error = ?, attempt_count = attempt_count + 1",
                          {"nope", "nope"}}));
  EXPECT_EQ(result_update_sql("status = 'synced'"),
            "UPDATE sync_outbox SET status = 'synced', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?");
}

}  // namespace
}  // namespace kavdron_sync_core::outbox
