/*
 * Covers the path of a conflict from its outbox row to the JSON shown for it: list() reads a
 * shop's conflict rows, ConflictView parses their text columns with fallbacks, and views_json()
 * writes them in a fixed key order. The parsing tests need no database; the ConflictsList tests
 * run on a temporary one with the real schema. The last test covers the readers for outbox and
 * turn rows, which look columns up by name.
 */
#include <gtest/gtest.h>

#include "kavdron_sync_core/conflicts.hpp"
#include "kavdron_sync_core/outbox/row.hpp"
#include "kavdron_sync_core/types.hpp"
#include "kavdron_sync_core/schema.hpp"
#include "test_db.hpp"
#include "platform/json/writer.hpp"

namespace kavdron_sync_core::conflicts {
namespace {

using nlohmann::json;
using testing::TempDb;

// Whitespace around the value is fine, but anything else after it voids the whole text. The text
// "null" gives a JSON null, which is not the same as no value.
TEST(ConflictsParse, OneWholeJsonValueOrNothing) {
  struct Case {
    std::optional<std::string> text;
    std::optional<json> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  {\"a\":1}\n", json{{"a", 1}}},
      {"null", json(nullptr)},
      {"12", json(12)},
      {"\"x\"", json("x")},
      {"{\"a\":1} x", std::nullopt},
      {"{\"a\":1}{}", std::nullopt},
      {"{bad", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text.value_or("<absent>");
}

// A payload that does not parse becomes {}, while base and server become null. Valid JSON is kept
// whatever its kind, so a payload of null or [1,2] passes through. Fields are all or nothing:
// ["a",1] gives an empty list, not ["a"].
TEST(ConflictView, FillRulesAndFallbacks) {
  struct Case {
    const char* what;
    std::string payload;
    std::optional<std::string> base, server_row, fields;
    json mine, want_base, server;
    std::vector<std::string> want_fields;
  };
  // json{{"name", "A"}} builds an object, since its elements are pairs that start with a string;
  // json{1, 2} builds an array.
  const Case cases[] = {
      {"all valid", R"({"name":"A"})", R"({"name":"B"})", R"({"name":"C"})", R"(["name","price"])",
       json{{"name", "A"}}, json{{"name", "B"}}, json{{"name", "C"}}, {"name", "price"}},
      {"empty object and NULLs", "{}", std::nullopt, std::nullopt, std::nullopt, json::object(), nullptr, nullptr, {}},
      {"payload not JSON", "nope", "", "{", "", json::object(), nullptr, nullptr, {}},
      {"payload null", "null", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, nullptr, {}},
      {"payload array", "[1,2]", std::nullopt, std::nullopt, "\"name\"", json{1, 2}, nullptr, nullptr, {}},
      {"fields with a number", "{}", std::nullopt, R"({"a":1} trailing)", R"(["a",1])", json::object(), nullptr,
       nullptr, {}},
      {"fields an object", "{}", std::nullopt, std::nullopt, R"({"a":"b"})", json::object(), nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    // Only the four text columns vary; the other values play no part in the rules.
    ConflictRow row{7, "products", "upsert", "p1", c.payload, c.base, c.server_row, c.fields, "2024-01-01T00:00:00.000Z"};
    auto v = ConflictView::from_row(row);
    EXPECT_EQ(v.mine, c.mine) << c.what;
    EXPECT_EQ(v.base, c.want_base) << c.what;
    EXPECT_EQ(v.server, c.server) << c.what;
    EXPECT_EQ(v.fields, c.want_fields) << c.what;
  }
}

// Compared as text because the order matters: the outer keys keep the order in which they are
// written, while nested objects come out sorted, so {"z":1,"a":2} becomes {"a":2,"z":1}.
TEST(ConflictView, JsonKeysInFixedOrder) {
  ConflictRow row{3, "products", "upsert", "p1", R"({"z":1,"a":2})", std::nullopt, R"({"b":1})", R"(["z"])",
                  "2024-01-01T00:00:00.000Z"};
  EXPECT_EQ(platform::json::dump_compact(views_json(views({row}))),
            R"([{"id":3,"table":"products","operation":"upsert","rowId":"p1","mine":{"a":2,"z":1},"base":null,)"
            R"("server":{"b":1},"fields":["z"],"updatedAt":"2024-01-01T00:00:00.000Z"}])");
}

class ConflictsList : public ::testing::Test {
 protected:
  // add() inserts into sync_outbox, so the tables must exist before a test body runs.
  void SetUp() override { ASSERT_TRUE(schema::ensure(db.conn()).ok()); }
  // No id is given, so SQLite numbers the rows in insertion order, which the tests rely on. base
  // stays NULL. The arguments go into the SQL unescaped and must not contain a quote.
  void add(const char* shop, const char* status, const char* row_id) {
    db.exec(std::string("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload, status, "
                        "server_row, conflict_fields, updated_at) VALUES ('") +
            shop + "', 'products', 'upsert', '" + row_id + "', '{}', '" + status +
            "', '{\"v\":1}', '[\"v\"]', '2024-01-01T00:00:00.000Z')");
  }
  TempDb db;
};

// Shop s has a row in each of five statuses plus a second conflict, and another shop has a
// conflict too. Only the first and last rows inserted, a and g, may come back.
TEST_F(ConflictsList, OnlyTheShopsConflictRowsInIdOrder) {
  add("s", "conflict", "a");
  add("s", "pending", "b");
  add("other", "conflict", "c");
  add("s", "syncing", "d");
  add("s", "synced", "e");
  add("s", "failed", "f");
  add("s", "conflict", "g");
  auto rows = list(db.conn(), "s");
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (ConflictRow{1, "products", "upsert", "a", "{}", std::nullopt, "{\"v\":1}", "[\"v\"]",
                                     "2024-01-01T00:00:00.000Z"}));
  EXPECT_EQ((*rows)[1].row_id, "g");
  // A shop without rows gives an empty list, not an error.
  EXPECT_TRUE(list(db.conn(), "nobody").value().empty());
}

// Row a is readable, yet the call fails as a whole, so a conflict is never left out unnoticed. The
// error names the column.
TEST_F(ConflictsList, AnUnreadableColumnFailsTheWholeList) {
  add("s", "conflict", "a");
  add("s", "conflict", "b");
  // SQLite keeps a BLOB as it is even in a text column, so the cast gives the value another
  // storage class with the same bytes.
  db.exec("UPDATE sync_outbox SET payload = CAST('{}' AS BLOB) WHERE row_id = 'b'");
  auto rows = list(db.conn(), "s");
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(rows.error().is<SyncError::Db>());
  EXPECT_NE(rows.error().display().find("payload"), std::string::npos) << rows.error().display();
}

// Outbox and turn rows are read by column name, whatever the query's column order.
TEST_F(ConflictsList, OutboxAndTurnRowsReadByColumnName) {
  db.exec("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload, known_updated_at, base, "
          "attempt_count, turn_id, created_at) VALUES "
          "('s', 'products', 'upsert', 'p1', '{\"a\":1}', '2024-01-01T00:00:00.000Z', '{}', 2, 't1', "
          "'2024-02-01T00:00:00.000Z'), "
          "('s', 'products', 'delete', 'p2', '{}', NULL, NULL, 0, NULL, '2024-03-01T00:00:00.000Z')");
  db.exec("INSERT INTO sync_turns (started_at, seller_id, id) VALUES ('2024-01-01T08:00:00.000Z', 'u1', 't1')");

  // The columns stand in exactly the reverse order of OutboxRow's fields, so a reader going by
  // position would fail or mix them up.
  auto st = db.conn().prepare(
      "SELECT created_at, turn_id, attempt_count, base, known_updated_at, payload, row_id, operation, table_name, id "
      "FROM sync_outbox ORDER BY id");
  ASSERT_TRUE(st.ok());
  std::vector<outbox::OutboxRow> rows;
  while (st->step().value()) {
    auto r = outbox::OutboxRow::read(*st);
    ASSERT_TRUE(r.ok()) << r.error().display();
    rows.push_back(std::move(r).value());
  }
  // The second row's NULL columns must come back as nullopt, not as empty strings.
  EXPECT_EQ(rows, (std::vector<outbox::OutboxRow>{
                      {1, "products", "upsert", "p1", R"({"a":1})", "2024-01-01T00:00:00.000Z", "{}", 2, "t1",
                       "2024-02-01T00:00:00.000Z"},
                      {2, "products", "delete", "p2", "{}", std::nullopt, std::nullopt, 0, std::nullopt,
                       "2024-03-01T00:00:00.000Z"},
                  }));

  auto turns = db.conn().prepare("SELECT started_at, id, seller_id FROM sync_turns");
  // step() runs only if prepare() succeeded, and it must run before read(), which takes the
  // statement's current row.
  ASSERT_TRUE(turns.ok() && turns->step().value());
  auto turn = types::PushTurn::read(*turns);
  ASSERT_TRUE(turn.ok()) << turn.error().display();
  EXPECT_EQ(*turn, (types::PushTurn{"t1", "u1", "2024-01-01T08:00:00.000Z"}));

  // A query without one of the columns, or a value of another class, is an error.
  auto partial = db.conn().prepare("SELECT id, table_name FROM sync_outbox");
  ASSERT_TRUE(partial.ok() && partial->step().value());
  EXPECT_FALSE(outbox::OutboxRow::read(*partial).ok());
  // The alias keeps the column's name, so the read fails over the value's class and not over a
  // missing column.
  auto blob = db.conn().prepare(
      "SELECT id, table_name, operation, row_id, CAST(payload AS BLOB) AS payload, known_updated_at, base, "
      "attempt_count, turn_id, created_at FROM sync_outbox");
  ASSERT_TRUE(blob.ok() && blob->step().value());
  EXPECT_FALSE(outbox::OutboxRow::read(*blob).ok());
}

}  // namespace
}  // namespace kavdron_sync_core::conflicts
