/*
 * Checks how server rows are written into local tables without losing newer data or unsent local
 * edits. Each test prepares stored rows and queued edits in a TempDb, sends a page through
 * upsert_rows() or an event through apply_event(), and checks the number written and the resulting
 * table. Queued edits in sync_outbox are laid over the server row or hold it back, while rows that
 * break a constraint are parked in sync_rejects. The last test feeds parked rows back through
 * replay_rejects().
 */
#include <gtest/gtest.h>

#include "kavdron_sync_core/apply/rows.hpp"
#include "kavdron_sync_core/schema.hpp"
#include "test_db.hpp"

namespace kavdron_sync_core::apply {
namespace {

using nlohmann::json;
using testing::TempDb;

// The same fixture also serves the ApplyEvent and ReplayRejects tests through aliases. The
// engine's own tables must exist before a page is written, because the outbox is consulted and
// refused rows are parked.
class UpsertRows : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::enable_sync_logs();
    ASSERT_TRUE(schema::ensure(db.conn()).ok());
    // The columns differ on purpose: name refuses null and has no default, stock refuses null but
    // has one, and price accepts null. The notes table has no sync_seq, so there updated_at is the
    // one guard available.
    db.exec(
        "CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT NOT NULL, price REAL, "
        "stock INTEGER NOT NULL DEFAULT 0, sync_seq INTEGER, updated_at TEXT, created_at TEXT)");
    db.exec("CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT, updated_at TEXT)");
  }

  // Aborts instead of recording a failure, since the callers dereference the result straight away.
  std::shared_ptr<const columns::TableColumns> cols(const char* table) {
    auto c = cache.get(db.conn(), table);
    if (!c || !*c) std::abort();
    return *c;
  }

  // Returns how many rows were written, or -1 on an error, which no expected count can equal.
  std::int64_t upsert(const char* table, const std::vector<json>& rows) {
    auto n = upsert_rows(db.conn(), table, rows, *cols(table));
    EXPECT_TRUE(n.ok()) << n.error().display();
    return n ? *n : -1;
  }

  // The values are pasted into the SQL between single quotes, so none of them may contain a single
  // quote.
  void queue(const char* table, const char* row_id, const char* op, const char* payload,
             const char* status = "pending") {
    db.exec(std::string("INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload, status) VALUES "
                        "('s', '") + table + "', '" + op + "', '" + row_id + "', '" + payload + "', '" + status + "')");
  }

  json items() { return db.rows("SELECT id, name, price, stock, sync_seq, updated_at, created_at FROM items ORDER BY id"); }

  TempDb db;
  columns::Columns cache;
};

// A row is skipped when it is not an object or has no id of type string; the number 5 is not
// converted. Skipped rows are not parked either. The key "unknown" matches no column and is left
// out, and stock takes its default of 0.
TEST_F(UpsertRows, WritesKnownColumnsAndSkipsRowsWithoutATextId) {
  const std::vector<json> rows = {
      json{{"id", "a"}, {"name", "A"}, {"price", 1.5}, {"unknown", 1}},
      json{{"name", "no id"}},
      json{{"id", 5}, {"name", "numeric id"}},
      json("not an object"),
  };
  EXPECT_EQ(upsert("items", rows), 1);
  EXPECT_EQ(items(), json::parse(R"([["a", "A", 1.5, 0, null, null, null]])"));
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM sync_rejects"), 0);
}

// Without the unknown key only the id is left, so a conflict has no column to update. The second
// call therefore counts 0 and the local body survives.
TEST_F(UpsertRows, AnIdOnlyRowInsertsAndThenChangesNothing) {
  EXPECT_EQ(upsert("notes", {json{{"id", "n"}, {"other", 1}}}), 1);
  db.exec("UPDATE notes SET body = 'kept'");
  EXPECT_EQ(upsert("notes", {json{{"id", "n"}}}), 0);
  EXPECT_EQ(db.rows("SELECT id, body FROM notes"), json::parse(R"([["n", "kept"]])"));
}

// An incoming sync_seq must be strictly greater than the stored one: against 5, both 5 and 4 are
// refused and 6 is written. A stored null gives way to any number, but an incoming null does not
// replace a stored 5. Row k exists for that last case, because row a has moved on to 6 by then.
TEST_F(UpsertRows, SyncSeqGuardKeepsNewerStoredRows) {
  db.exec("INSERT INTO items (id, name, sync_seq) VALUES ('a', 'stored', 5), ('n', 'stored', NULL), ('k', 'stored', 5)");
  struct Case {
    json row;
    std::int64_t written;
    const char* name_after;
  };
  const Case cases[] = {
      {json{{"id", "a"}, {"name", "equal"}, {"sync_seq", 5}}, 0, "stored"},
      {json{{"id", "a"}, {"name", "older"}, {"sync_seq", 4}}, 0, "stored"},
      {json{{"id", "a"}, {"name", "newer"}, {"sync_seq", 6}}, 1, "newer"},
      {json{{"id", "n"}, {"name", "over null"}, {"sync_seq", 1}}, 1, "over null"},
      {json{{"id", "k"}, {"name", "null seq"}, {"sync_seq", nullptr}}, 0, "stored"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upsert("items", {c.row}), c.written) << c.row.dump();
    const std::string id = c.row["id"];
    EXPECT_EQ(db.value("SELECT name FROM items WHERE id = '" + id + "'"), c.name_after) << c.row.dump();
  }
}

// The guard is chosen by what the incoming row carries. The stored sync_seq of 9 plays no part
// here, since none of these rows has one, and updated_at must be strictly later.
TEST_F(UpsertRows, UpdatedAtGuardWhenTheRowHasNoSyncSeq) {
  db.exec("INSERT INTO items (id, name, sync_seq, updated_at) VALUES ('a', 'stored', 9, '2024-05-01T10:00:00.000Z')");
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "older"}, {"updated_at", "2024-04-01T00:00:00.000Z"}}}), 0);
  // The same instant as the stored value, written in the other form, so it counts as equal and is
  // refused.
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "same"}, {"updated_at", "2024-05-01 10:00:00Z"}}}), 0);
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "newer"}, {"updated_at", "2024-05-02T00:00:00.000Z"}}}), 1);
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "no guard"}}}), 1);  // neither column: unconditional
  EXPECT_EQ(db.value("SELECT name FROM items"), "no guard");

  db.exec("INSERT INTO notes VALUES ('n', 'stored', '2024-05-01T10:00:00.000Z')");
  // A null stamp still selects the guard, and it loses to a stored time. That differs from leaving
  // the key out, which writes unconditionally.
  EXPECT_EQ(upsert("notes", {json{{"id", "n"}, {"body", "null stamp"}, {"updated_at", nullptr}}}), 0);
  EXPECT_EQ(db.value("SELECT body FROM notes"), "stored");
}

// Both calls write the row, but created_at is taken on insert and left out of the update, so the
// 2030 value has no effect.
TEST_F(UpsertRows, CreatedAtIsWrittenOnceAndTimestampsAreNormalized) {
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "A"}, {"created_at", "2024-05-01 10:20:30+00"}}}), 1);
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "B"}, {"created_at", "2030-01-01T00:00:00.000Z"}}}), 1);
  EXPECT_EQ(db.rows("SELECT name, created_at FROM items"), json::parse(R"([["B", "2024-05-01T10:20:30.000Z"]])"));
}

// Passing the null on would break the NOT NULL rule and refuse the whole row. With the key
// dropped, an insert takes the default 0 and an update leaves the stored 7 alone. Price may be
// null, so its null is written.
TEST_F(UpsertRows, NullForANotNullColumnWithADefaultIsDropped) {
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "A"}, {"stock", nullptr}}}), 1);
  EXPECT_EQ(db.value("SELECT stock FROM items"), 0);
  db.exec("UPDATE items SET stock = 7");
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "B"}, {"stock", nullptr}, {"price", nullptr}}}), 1);
  EXPECT_EQ(db.rows("SELECT name, stock, price FROM items"), json::parse(R"([["B", 7, null]])"));
}

// Both queued edits are laid over the server row, including the one already marked syncing: name A
// and price 2 win over B and 1. The sync_seq of 99 in the payload is ignored and the server's 7 is
// stored, so a local edit cannot raise the guard against later server rows.
TEST_F(UpsertRows, QueuedLocalEditsStayOnTopOfTheServerRow) {
  queue("items", "r", "upsert", R"({"id":"r","name":"A"})");
  queue("items", "r", "upsert", R"({"price":2,"sync_seq":99})", "syncing");
  EXPECT_EQ(upsert("items", {json{{"id", "r"}, {"name", "B"}, {"price", 1}, {"sync_seq", 7}}}), 1);
  EXPECT_EQ(items(), json::parse(R"([["r", "A", 2.0, 0, 7, null, null]])"));
}

// The queued delete outweighs the earlier queued edit of the same row. Writing the server row
// would bring back something the user's side has already removed.
TEST_F(UpsertRows, AQueuedDeleteKeepsTheRowAway) {
  queue("items", "d", "upsert", R"({"name":"X"})");
  queue("items", "d", "delete", "{}");
  EXPECT_EQ(upsert("items", {json{{"id", "d"}, {"name", "server"}}}), 0);
  EXPECT_EQ(items(), json::array());
}

// A payload that does not parse, or is not an object, cannot be laid over the server row, so that
// row is not written at all: q keeps its local name and w stays absent. An edit marked synced no
// longer counts, so the server's name is stored for done.
TEST_F(UpsertRows, AQueuedEditWithoutAUsablePayloadHoldsTheServerRowBack) {
  db.exec("INSERT INTO items (id, name) VALUES ('q', 'local')");
  queue("items", "q", "upsert", "not json");
  queue("items", "w", "upsert", "[1]");
  queue("items", "done", "upsert", R"({"name":"old"})", "synced");
  EXPECT_EQ(upsert("items", {json{{"id", "q"}, {"name", "server"}}, json{{"id", "w"}, {"name", "server"}},
                             json{{"id", "done"}, {"name", "server"}}}),
            1);
  EXPECT_EQ(db.rows("SELECT id, name FROM items ORDER BY id"), json::parse(R"([["done", "server"], ["q", "local"]])"));
}

TEST_F(UpsertRows, OnePageMixesTheRebasedAndTheGuardedForm) {
  queue("items", "mine", "upsert", R"({"name":"local"})");
  queue("items", "held", "upsert", "not json");
  db.exec("INSERT INTO items (id, name) VALUES ('held', 'local')");
  // Equal keys in every row but the last: a statement of one form must never serve the other.
  const std::vector<json> page = {
      json{{"id", "mine"}, {"name", "server"}},
      json{{"id", "free"}, {"name", "server"}},
      json{{"id", "held"}, {"name", "server"}},
      json{{"id", "priced"}, {"name", "server"}, {"price", 3}},
  };
  // Three of the four are written, because held has a queued edit that cannot be merged.
  EXPECT_EQ(upsert("items", page), 3);
  EXPECT_EQ(db.rows("SELECT id, name, price FROM items ORDER BY id"),
            json::parse(R"([["free", "server", null], ["held", "local", null], ["mine", "local", null],
                            ["priced", "server", 3.0]])"));
}

// Inside a transaction the queued writes as read decide which rows are held back; outside
// one the statement asks the outbox. Either way one page gives the same table, also when its
// rows' keys change from row to row.
TEST_F(UpsertRows, APageWritesTheSameInsideAndOutsideATransaction) {
  // The last four rows vary the columns in use: "nick" is unknown, the null stock of b is dropped,
  // and the key order changes. A statement prepared for one row must not be reused for a row with
  // other columns.
  const std::vector<json> page = {
      json{{"id", "mine"}, {"name", "server"}, {"price", 1}},
      json{{"id", "held"}, {"name", "server"}, {"price", 1}},
      json{{"id", "gone"}, {"name", "server"}, {"price", 1}},
      json{{"id", "a"}, {"nick", "unknown"}, {"price", 2}, {"name", "A"}},
      json{{"id", "b"}, {"name", "B"}, {"stock", nullptr}},
      json{{"id", "c"}, {"name", "C"}, {"stock", 4}},
      json{{"id", "d"}, {"stock", 5}, {"name", "D"}, {"updated_at", "2024-05-01 10:20:30.5Z"}},
  };
  const json want = json::parse(R"([["a", "A", 2.0, 0, null, null, null], ["b", "B", null, 0, null, null, null],
      ["c", "C", null, 4, null, null, null], ["d", "D", null, 5, null, "2024-05-01T10:20:30.500Z", null],
      ["held", "local", null, 0, null, null, null], ["mine", "local", 1.0, 0, null, null, null]])");
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "inside a transaction" : "outside a transaction");
    // Both passes must start from the same state for the one expected table to hold for each.
    db.exec("DELETE FROM items; DELETE FROM sync_outbox");
    queue("items", "mine", "upsert", R"({"name":"local"})");
    queue("items", "held", "upsert", "not json");
    queue("items", "gone", "delete", "{}");
    db.exec("INSERT INTO items (id, name) VALUES ('held', 'local')");
    // IMMEDIATE takes SQLite's write lock at once, so no other connection can queue an edit
    // between reading the outbox and writing the rows.
    if (in_transaction) db.exec("BEGIN IMMEDIATE");
    // The five are mine, a, b, c and d. The unusable edit holds back held, and the queued delete
    // keeps gone away.
    EXPECT_EQ(upsert("items", page), 5);
    if (in_transaction) db.exec("COMMIT");
    EXPECT_EQ(items(), want);
  }
}

// The name column has no default, so its null is kept and SQLite refuses the row. That failure
// belongs to the row alone: a and c are still written, and b is parked with the error and its JSON
// for a later replay.
TEST_F(UpsertRows, ARefusedRowIsParkedAndThePageGoesOn) {
  platform::log::Capture logs;
  const json bad = {{"id", "b"}, {"name", nullptr}, {"price", 3}};
  EXPECT_EQ(upsert("items", {json{{"id", "a"}, {"name", "A"}}, bad, json{{"id", "c"}, {"name", "C"}}}), 2);
  EXPECT_EQ(db.rows("SELECT id FROM items ORDER BY id"), json::parse(R"([["a"], ["c"]])"));
  EXPECT_EQ(db.rows("SELECT table_name, row_id, error, row FROM sync_rejects"),
            json::parse(R"([["items", "b", "NOT NULL constraint failed: items.name", "{\"id\":\"b\",\"name\":null,\"price\":3}"]])"));
  EXPECT_TRUE(logs.contains("sync: skipped items row b \u2014 NOT NULL constraint failed: items.name"));

  // Refused again: still one parked row, with the latest copy.
  EXPECT_EQ(upsert("items", {json{{"id", "b"}, {"name", nullptr}, {"price", 4}}}), 0);
  EXPECT_EQ(db.rows("SELECT row FROM sync_rejects"), json::parse(R"([["{\"id\":\"b\",\"name\":null,\"price\":4}"]])"));
}

TEST_F(UpsertRows, OtherFailuresEndTheCall) {
  // The column list has to be fetched while the table still exists.
  auto c = cols("notes");
  db.exec("DROP TABLE notes");
  // A missing table is no fault of a single row, so it is returned as an error instead of parking
  // the row.
  auto n = upsert_rows(db.conn(), "notes", {json{{"id", "n"}}}, *c);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().display(), "db: error returned from database: (code: 1) no such table: notes");
}

// Server data must not be able to mark a queued edit as synced or delete it, or that edit would be
// lost before it is sent.
TEST_F(UpsertRows, EngineTablesAreNeverWrittenFromServerRows) {
  queue("items", "r", "upsert", "{}");
  auto outbox = std::make_shared<columns::TableColumns>();
  // Built by hand with real outbox columns, so that the refusal comes from the table name and not
  // from unknown columns. The upper-case name is tried because SQLite ignores case in table names.
  outbox->names = {"id", "status", "shop_id", "table_name", "operation", "row_id", "payload"};
  for (const char* table : {"sync_outbox", "SYNC_OUTBOX"}) {
    auto n = upsert_rows(db.conn(), table, {json{{"id", 1}, {"status", "synced"}}, json{{"id", "1"}, {"status", "synced"}}},
                         *outbox);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0);
    types::SyncEvent del{"DELETE", table, json{{"id", "1"}}, std::nullopt, "", ""};
    EXPECT_FALSE(apply_event(db.conn(), *outbox, del).value());
  }
  types::SyncEvent turn{"INSERT", "sync_turns", json{{"id", "t"}, {"seller_id", "x"}, {"started_at", "y"}}, std::nullopt,
                        "", ""};
  EXPECT_FALSE(apply_event(db.conn(), *outbox, turn).value());
  EXPECT_EQ(db.rows("SELECT status FROM sync_outbox"), json::parse(R"([["pending"]])"));
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM sync_turns"), 0);
}

using ApplyEvent = UpsertRows;

// A delete takes its id from the row, or from old_row when the row has no text id, and returns
// true if something was removed. Writes look at the row alone, so the UPDATE with just an old_row
// does nothing. The event name is compared exactly: lower-case "delete" is handled as a write and
// inserts l.
TEST_F(ApplyEvent, DeletesAndWrites) {
  db.exec("INSERT INTO notes (id, body) VALUES ('a', 'x'), ('b', 'y'), ('c', 'w'), ('q', 'z')");
  queue("notes", "q", "upsert", R"({"body":"mine"})");
  auto c = cols("notes");
  struct Case {
    types::SyncEvent event;
    bool want;
  };
  const Case cases[] = {
      {{"DELETE", "notes", json{{"id", "a"}}, std::nullopt, "", ""}, true},
      {{"DELETE", "notes", std::nullopt, json{{"id", "b"}}, "", ""}, true},
      {{"DELETE", "notes", json{{"id", 3}}, json{{"id", 4}}, "", ""}, false},
      {{"DELETE", "notes", json{{"id", 3}}, json{{"id", "c"}}, "", ""}, true},  // falls back to old_row
      {{"DELETE", "notes", json{{"id", "gone"}}, std::nullopt, "", ""}, false},
      {{"DELETE", "notes", json{{"id", "q"}}, std::nullopt, "", ""}, true},  // no outbox guard on deletes
      {{"delete", "notes", json{{"id", "l"}, {"body", "lower"}}, std::nullopt, "", ""}, true},
      {{"UPDATE", "notes", std::nullopt, json{{"id", "l"}}, "", ""}, false},
      {{"INSERT", "notes", json{{"id", "i"}, {"body", "new"}}, std::nullopt, "", ""}, true},
  };
  for (const auto& cs : cases) {
    auto r = apply_event(db.conn(), *c, cs.event);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, cs.want) << cs.event.event;
  }
  // Rows a, b, c and q were deleted, the last one despite its queued edit, which leaves the two
  // written rows.
  EXPECT_EQ(db.rows("SELECT id, body FROM notes ORDER BY id"), json::parse(R"([["i", "new"], ["l", "lower"]])"));
}

using ReplayRejects = UpsertRows;

// Parked rows are replayed in groups by table. In items, a now loads and leaves sync_rejects, b is
// refused again with the real error in place of "e", and the unreadable x is removed. The group
// broken has no usable row, so it stays as it was and logs nothing.
TEST_F(ReplayRejects, WritesParkedRowsAgainPerTable) {
  db.exec(
      "INSERT INTO sync_rejects (table_name, row_id, error, row) VALUES "
      "('items', 'a', 'e', '{\"id\":\"a\",\"name\":\"now fine\"}'),"
      "('items', 'b', 'e', '{\"id\":\"b\",\"name\":null}'),"
      "('items', 'x', 'e', 'not json'),"
      "('gone', 'g', 'e', '{\"id\":\"g\"}'),"
      "('broken', 'z', 'e', '[1]')");
  platform::log::Capture logs;
  ASSERT_TRUE(replay_rejects(db.conn(), cache).ok());

  EXPECT_EQ(db.rows("SELECT id, name FROM items"), json::parse(R"([["a", "now fine"]])"));
  EXPECT_EQ(db.rows("SELECT table_name, row_id, error FROM sync_rejects ORDER BY table_name, row_id"),
            json::parse(R"([["broken", "z", "e"], ["items", "b", "NOT NULL constraint failed: items.name"]])"));
  // The total of 2 covers a and b; x could not be parsed and is not counted.
  EXPECT_TRUE(logs.contains("sync: replayed 2 skipped items rows \u2014 1 loaded, 1 still rejected"));
  EXPECT_TRUE(logs.contains("sync: replayed 1 skipped gone rows \u2014 1 loaded, 0 still rejected"));
  EXPECT_FALSE(logs.contains("skipped broken rows"));
}

}  // namespace
}  // namespace kavdron_sync_core::apply
