/*
 * Checks the pieces that write server rows into local tables: name checks, column lookup, key
 * selection, upsert text, value binding, and the merge with writes still queued in the outbox.
 * Most tests call one function with a table of cases and compare exact results. The pending_writes
 * and column cache tests need a real database, since those functions read the outbox and the table
 * definitions.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "apply/statements.hpp"
#include "kavdron_sync_core/columns.hpp"
#include "kavdron_sync_core/schema.hpp"
#include "test_db.hpp"
#include "platform/json/value.hpp"

namespace kavdron_sync_core::apply {
namespace {

using nlohmann::json;
using testing::TempDb;

TEST(ColumnsIsIdent, LettersDigitsUnderscore) {
  for (const char* yes : {"_", "A", "_x1", "products", "Sync_Seq"}) EXPECT_TRUE(columns::is_ident(yes)) << yes;
  // Refused are the empty string, a leading digit, and any character outside ASCII letters, digits
  // and underscore, including the two UTF-8 bytes that end the fifth entry.
  for (const char* no : {"", "1x", "a-b", "a b", "caf\xc3\xa9", "a\"b", "a.b", "x;"}) {
    EXPECT_FALSE(columns::is_ident(no)) << no;
  }
}

TEST(ColumnsIsEngineTable, AnyLetterCase) {
  for (const char* yes : {"sync_outbox", "SYNC_TURNS", "Sync_meta", "sync_"}) EXPECT_TRUE(columns::is_engine_table(yes));
  // The underscore is part of the prefix, so syncing_log is an ordinary table, and the prefix must
  // stand at the start.
  for (const char* no : {"sync", "syncing_log", "products", "xsync_outbox"}) EXPECT_FALSE(columns::is_engine_table(no));
}

TEST(BuildUpsert, ExactTexts) {
  struct Case {
    std::vector<std::string_view> keys;
    bool seq, upd, guarded, order;
    const char* want;
  };
  // The WHERE on the conflict branch lets a row through only if its stamp is strictly newer or the
  // stored one is NULL. It needs the order flag, the column's flag and the column among the keys;
  // lacking one, the update is unconditional. created_at is inserted but not updated, so with only
  // id beside it the statement does nothing on conflict. The guarded form takes table name and row
  // id as two more arguments after the row values, and inserts nothing while that row has a
  // pending or syncing outbox entry.
  const Case cases[] = {
      {{"id", "name", "sync_seq"}, true, false, false, true,
       R"(INSERT INTO "T" ("id", "name", "sync_seq") VALUES (?, ?, ?) ON CONFLICT("id") DO UPDATE SET "name" = excluded."name", "sync_seq" = excluded."sync_seq" WHERE excluded."sync_seq" > "T"."sync_seq" OR "T"."sync_seq" IS NULL)"},
      {{"id", "name", "updated_at"}, true, true, false, true,
       R"(INSERT INTO "T" ("id", "name", "updated_at") VALUES (?, ?, ?) ON CONFLICT("id") DO UPDATE SET "name" = excluded."name", "updated_at" = excluded."updated_at" WHERE excluded."updated_at" > "T"."updated_at" OR "T"."updated_at" IS NULL)"},
      {{"id", "name"}, true, true, false, true,
       R"(INSERT INTO "T" ("id", "name") VALUES (?, ?) ON CONFLICT("id") DO UPDATE SET "name" = excluded."name")"},
      {{"created_at", "id"}, false, false, false, true,
       R"(INSERT INTO "T" ("created_at", "id") VALUES (?, ?) ON CONFLICT("id") DO NOTHING)"},
      {{"id", "sync_seq"}, true, false, true, true,
       R"(INSERT INTO "T" ("id", "sync_seq") SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM sync_outbox o WHERE o.table_name = ? AND o.row_id = ? AND o.status IN ('pending','syncing')) ON CONFLICT("id") DO UPDATE SET "sync_seq" = excluded."sync_seq" WHERE excluded."sync_seq" > "T"."sync_seq" OR "T"."sync_seq" IS NULL)"},
      {{"id", "sync_seq", "updated_at"}, true, true, false, false,
       R"(INSERT INTO "T" ("id", "sync_seq", "updated_at") VALUES (?, ?, ?) ON CONFLICT("id") DO UPDATE SET "sync_seq" = excluded."sync_seq", "updated_at" = excluded."updated_at")"},
      {{"id", "sync_seq"}, false, false, false, true,
       R"(INSERT INTO "T" ("id", "sync_seq") VALUES (?, ?) ON CONFLICT("id") DO UPDATE SET "sync_seq" = excluded."sync_seq")"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_upsert("T", c.keys, c.seq, c.upd, c.guarded, c.order), c.want);
}

TEST(WriteKeys, KnownIdentifierKeysAndDroppedNulls) {
  columns::TableColumns cols;
  cols.names = {"id", "name", "stock", "note", "bad name"};
  cols.not_null_with_default = {"stock"};
  // A null stock is dropped because the column is NOT NULL with a default, so writing the null
  // would break the constraint. A null note is kept, since that column may be cleared. extra is no
  // column, and "bad name" is one but no plain identifier.
  const json row = {{"id", "a"}, {"name", "N"}, {"stock", nullptr}, {"note", nullptr}, {"extra", 1}, {"bad name", 2}};
  EXPECT_EQ(write_keys(row, cols), (std::vector<std::string_view>{"id", "name", "note"}));
  // Zero is a value, not a null, so stock stays.
  EXPECT_EQ(write_keys(json{{"id", "a"}, {"stock", 0}}, cols), (std::vector<std::string_view>{"id", "stock"}));
}

TEST(Rebase, LocalValuesOverServerButNotIdOrSeq) {
  const json server = {{"id", "r"}, {"name", "B"}, {"price", 1}, {"sync_seq", 7}};
  // Later payloads are laid over earlier ones and over the server row: name becomes A, price 2,
  // and note is added. The queued id and sync_seq are ignored, so r and 7 remain.
  const QueuedUpserts queued = {json{{"name", "A"}}, json{{"price", 2}, {"id", "other"}, {"sync_seq", 99}, {"note", "n"}}};
  EXPECT_EQ(rebase(server, queued), (json{{"id", "r"}, {"name", "A"}, {"price", 2}, {"sync_seq", 7}, {"note", "n"}}));
  EXPECT_EQ(rebase(server, {}), server);
}

TEST(Bind, ValuesBecomeSqlArguments) {
  struct Case {
    json value;
    platform::sqlite::Value want;
  };
  // Integers above the signed 64-bit maximum become doubles. A timestamp with a zone offset is
  // rewritten to the T and Z form with milliseconds, while one without an offset stays as it was.
  // Objects and arrays are bound as compact JSON text with sorted object keys.
  const Case cases[] = {
      {nullptr, std::monostate{}},
      {true, std::int64_t{1}},
      {false, std::int64_t{0}},
      {json(-5), std::int64_t{-5}},
      {json(9223372036854775807ull), std::int64_t{INT64_MAX}},
      {json(18446744073709551615ull), 18446744073709551615.0},
      {json(1.5), 1.5},
      {json::parse("1e3"), 1000.0},
      {"plain", std::string("plain")},
      {"2024-05-01 10:20:30+00", std::string("2024-05-01T10:20:30.000Z")},
      {"2024-05-01 10:20:30", std::string("2024-05-01 10:20:30")},
      {json::parse(R"({"b":1,"a":[1,"x"]})"), std::string(R"({"a":[1,"x"],"b":1})")},
      {json::parse(R"([3,1])"), std::string("[3,1]")},
  };
  for (const auto& c : cases) {
    Args args;
    bind(args, c.value);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], c.want) << c.value.dump();
  }
}

TEST(Bind, NumbersAsTheWireReaderGivesThem) {
  struct Case {
    const char* text;
    platform::sqlite::Value want;
  };
  // Whole numbers written with a fraction or exponent stay doubles, so 1.0 does not turn into the
  // integer 1. Both ends of the signed 64-bit range stay integers, and one past the top becomes a
  // double.
  const Case cases[] = {
      {"1.0", 1.0},
      {"1e3", 1000.0},
      {"-0.5E-1", -0.05},
      {"9223372036854775807", std::int64_t{INT64_MAX}},
      {"-9223372036854775808", std::int64_t{INT64_MIN}},
      {"9223372036854775808", 9223372036854775808.0},
      {"18446744073709551615", 18446744073709551615.0},
  };
  for (const auto& c : cases) {
    auto v = platform::json::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    const json value = platform::json::to_nlohmann(*v);
    Args args;
    bind(args, value);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], c.want) << c.text;
  }
}

class PendingWritesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(schema::ensure(db.conn()).ok()); }
  void queue(const char* shop, const char* table, const char* row_id, const char* op, const char* payload,
             const char* status = "pending") {
    auto st = db.conn().prepare(
        "INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload, status) VALUES (?, ?, ?, ?, ?, ?)");
    ASSERT_TRUE(st.ok());
    int i = 1;
    // The order follows the column list of the INSERT, where operation precedes row_id, unlike the
    // parameters of this helper.
    for (const char* v : {shop, table, op, row_id, payload, status}) ASSERT_TRUE(st->bind_text(i++, v).ok());
    ASSERT_TRUE(st->step().ok());
  }
  TempDb db;
};

// Row r gathers payloads from both shops, in queue order, syncing included. For d the delete wins
// although an upsert was queued after it. The payloads of bad are not JSON objects, so its entry
// exists with an empty list. Synced and failed rows leave no entry, and the delete of r in another
// table does not count.
TEST_F(PendingWritesTest, QueuedPayloadsAndDeletesOfEveryShop) {
  queue("s1", "items", "r", "upsert", R"({"name":"A"})");
  queue("s2", "items", "r", "upsert", R"({"price":2})", "syncing");
  queue("s1", "items", "d", "upsert", R"({"name":"X"})");
  queue("s1", "items", "d", "delete", "{}");
  queue("s1", "items", "d", "upsert", R"({"name":"Y"})");
  queue("s1", "items", "bad", "upsert", "[1]");
  queue("s1", "items", "bad", "upsert", "not json");
  queue("s1", "items", "done", "upsert", R"({"name":"Z"})", "synced");
  queue("s1", "items", "lost", "upsert", R"({"name":"Z"})", "failed");
  queue("s1", "other", "r", "delete", "{}");

  auto pw = pending_writes(db.conn(), "items");
  ASSERT_TRUE(pw.ok()) << pw.error().display();
  PendingWrites want;
  want["r"] = QueuedUpserts{json{{"name", "A"}}, json{{"price", 2}}};
  want["d"] = DeletedLocally{};
  want["bad"] = QueuedUpserts{};
  EXPECT_EQ(*pw, want);
}

TEST(ColumnsGet, DescribesAndCachesTables) {
  TempDb db;
  db.exec(
      "CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT NOT NULL, stock INTEGER NOT NULL DEFAULT 0, "
      "note TEXT DEFAULT 'x', sync_seq INTEGER, updated_at TEXT)");
  db.exec("CREATE TABLE noid (key TEXT PRIMARY KEY)");
  ASSERT_TRUE(schema::ensure(db.conn()).ok());
  columns::Columns cache;

  auto items = cache.get(db.conn(), "items");
  ASSERT_TRUE(items.ok());
  ASSERT_TRUE(*items);
  EXPECT_EQ((*items)->names, (std::set<std::string, std::less<>>{"id", "name", "stock", "note", "sync_seq", "updated_at"}));
  // Both conditions are needed: name is NOT NULL without a default, and note has a default but
  // allows NULL.
  EXPECT_EQ((*items)->not_null_with_default, (std::set<std::string, std::less<>>{"stock"}));
  EXPECT_TRUE((*items)->has_sync_seq);
  EXPECT_TRUE((*items)->has_updated_at);

  // The new column is absent from the cached description, so an equal result shows that the table
  // was not read again.
  db.exec("ALTER TABLE items ADD COLUMN later TEXT");
  EXPECT_EQ(cache.get(db.conn(), "items").value(), *items);  // read once per cache

  // Each of these gives a successful but empty result: no such table, no id column, a name that is
  // no identifier, and two engine tables that do exist.
  for (const char* absent : {"missing", "noid", "bad name", "sync_outbox", "SYNC_TURNS"}) {
    auto r = cache.get(db.conn(), absent);
    ASSERT_TRUE(r.ok()) << absent;
    EXPECT_FALSE(*r) << absent;
  }
  db.exec("CREATE TABLE missing (id TEXT PRIMARY KEY)");
  EXPECT_TRUE(cache.get(db.conn(), "missing").value());  // absence is not cached
}

}  // namespace
}  // namespace kavdron_sync_core::apply
