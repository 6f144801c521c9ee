/*
 * Checks the SQL commands against a real database file: how parameters bind, what rows and change
 * counts come back, and what a failed batch leaves behind. Each OpsTest opens its own host; rows
 * and exec send a single SQL text, while tx sends a list of entries that must succeed or fail as
 * one. Errors come back as text with an "error: " prefix, so one comparison covers both outcomes.
 * The last test needs no host and checks how an ExecOp is decoded from JSON.
 */
#include <string>

#include <fmt/format.h>

#include "kavdron_sync_host/commands.hpp"
#include "host_fixture.hpp"
#include "platform/json/value.hpp"

namespace kavdron_sync_host::testing {
namespace {

using nlohmann::json;

class OpsTest : public HostTest {
 protected:
  void SetUp() override {
    host_ = open_host();
    ASSERT_TRUE(host_);
  }
  // Blocks until the batch is done. A successful batch answers JSON null, so tests expect the text
  // "null" for success.
  std::string tx(std::vector<db::ExecOp> ops) {
    auto r = rt::block_on(commands::execute_local_transaction(host_, std::move(ops)));
    return r ? r->dump() : "error: " + r.error();
  }
  std::shared_ptr<Host> host_;
};

// Names take parameter numbers in order of first use, and explicit numbers refer to those same
// slots. In "SELECT ?2 AS a, :x AS b, :y AS c" the name :x gets slot 1 and :y slot 2, so ?2 reads
// y's value. In "SELECT :x AS a, $2 AS b, :1 AS c" slot 2 has no value and reads NULL, while :1
// reads x again.
TEST_F(OpsTest, NamedParametersBindByTheValueRule) {
  struct Case {
    const char* name;
    const char* sql;
    const char* params;
    // The typeof column matters: the json type treats 1 and 1.0 as equal, so the value alone would
    // not tell an integer binding from a real one.
    const char* want;  // the rows, as JSON
  } cases[] = {
      {"integer limit", "SELECT typeof(:v) AS t, :v AS v", R"({"v":9223372036854775807})",
       R"([{"t":"integer","v":9223372036854775807}])"},
      {"past the integer limit", "SELECT typeof(:v) AS t, :v AS v", R"({"v":9223372036854775808})",
       R"([{"t":"real","v":9223372036854775808.0}])"},
      {"negative limit", "SELECT typeof(:v) AS t", R"({"v":-9223372036854775808})", R"([{"t":"integer"}])"},
      {"one point zero", "SELECT typeof(:v) AS t, :v AS v", R"({"v":1.0})", R"([{"t":"real","v":1.0}])"},
      {"exponent", "SELECT typeof(:v) AS t", R"({"v":1e3})", R"([{"t":"real"}])"},
      {"true", "SELECT typeof(:v) AS t, :v AS v", R"({"v":true})", R"([{"t":"integer","v":1}])"},
      {"object as sorted compact JSON", "SELECT :v AS v", R"({"v":{"b":1, "a":[1, "é"]}})",
       R"([{"v":"{\"a\":[1,\"é\"],\"b\":1}"}])"},
      {"missing key is NULL", "SELECT typeof(:nope) AS t", "{}", R"([{"t":"null"}])"},
      {"repeated name", "SELECT :a AS x, :a + 1 AS y", R"({"a":1})", R"([{"x":1,"y":2}])"},
      {"literal and comments untouched", "SELECT ':a' AS s -- :a\n, /* :a */ :a AS v", R"({"a":7})",
       R"([{"s":":a","v":7}])"},
      {"double-quoted name untouched", R"(SELECT 1 AS "x:a")", R"({"a":7})", R"([{"x:a":1}])"},
      {"anonymous placeholders count on after named ones", "SELECT :a AS a, ? AS b", R"({"a":1})",
       R"([{"a":1,"b":null}])"},
      {"numbered placeholder", "SELECT :a AS a, :b AS b, ?1 AS c", R"({"a":1,"b":2})",
       R"([{"a":1,"b":2,"c":1}])"},
      {"numbered does not move the count", "SELECT ?2 AS a, :x AS b, :y AS c", R"({"x":"x","y":"y"})",
       R"([{"a":"y","b":"x","c":"y"}])"},
      {"dollar and colon numbers", "SELECT :x AS a, $2 AS b, :1 AS c", R"({"x":"x"})",
       R"([{"a":"x","b":null,"c":"x"}])"},
      {"count goes on across statements", "SELECT :a AS a; SELECT :b AS b", R"({"a":1,"b":2})",
       R"([{"a":1},{"b":2}])"},
      {"column order is not key order", "SELECT 1 AS b, 2 AS a", "{}", R"([{"a":2,"b":1}])"},
      {"later column wins a repeated name", "SELECT 1 AS a, 2 AS a", "{}", R"([{"a":2}])"},
  };
  // The second use of a text binds from what the first one worked out.
  for (int use = 1; use <= 2; ++use) {
    SCOPED_TRACE(use);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Both sides are compared as parsed JSON, so the order of keys within a row plays no part
      // here.
      EXPECT_EQ(rows(*host_, c.sql, json::parse(c.params)), json::parse(c.want));
    }
  }
}

// Each text is sent twice, so a refusal must hold for a text seen before as well as for a new one.
// The message quotes the placeholder as written, through both the query and the exec path.
TEST_F(OpsTest, UnsupportedParameterFormsAreNamed) {
  for (int use = 1; use <= 2; ++use) {
    SCOPED_TRACE(use);
    EXPECT_EQ(rows(*host_, "SELECT @who", json::object()),
              "error: unsupported parameter form `@who`: write named parameters as :name");
    EXPECT_EQ(exec(*host_, "SELECT $who"), "error: unsupported parameter form `$who`: write named parameters as :name");
  }
}

TEST_F(OpsTest, ValuesFollowTheStoredClass) {
  // Column affinity decides what is stored: 'x1' cannot become a number and stays text, while 5 in
  // the TEXT column turns into "5". The literal 9e999 overflows to infinity. CREATE changes no
  // rows, so the count is the single INSERT's.
  ASSERT_EQ(exec(*host_,
                 "CREATE TABLE v(i INTEGER, t TEXT, r REAL, b BLOB, a);"
                 "INSERT INTO v VALUES ('x1', 5, 9e999, x'00ff', 12)"),
            "1");
  // Infinity has no JSON form and comes back as null, as does the blob. The untyped column keeps
  // 12 as an integer.
  EXPECT_EQ(rows(*host_, "SELECT * FROM v"), json::parse(R"([{"a":12,"b":null,"i":"x1","r":null,"t":"5"}])"));
  // The byte ff is not valid UTF-8, so text holding it is answered as null rather than as a broken
  // string.
  EXPECT_EQ(rows(*host_, "SELECT CAST(x'ff' AS TEXT) AS bad, NULL AS n"), json::parse(R"([{"bad":null,"n":null}])"));
}

// SQLite's own change counter keeps its last value through a SELECT or CREATE, so reading it after
// each statement would count an earlier write again. The cases run in order on one table to catch
// that.
TEST_F(OpsTest, RowsAffectedCountsOnlyStatementsThatChangedRows) {
  struct Case {
    const char* sql;
    // The count is the sum over the text's statements: with three rows in t, the UPDATE gives 3,
    // the SELECT 0 and the DELETE 1, making 4.
    const char* want;
  } cases[] = {
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, n)", "0"},
      {"INSERT INTO t(n) VALUES (1), (2), (3)", "3"},
      {"SELECT * FROM t", "0"},                        // not the earlier INSERT's 3
      {"UPDATE t SET n = 0 WHERE n > 99", "0"},        // matches nothing
      {"CREATE TABLE u(x)", "0"},
      {"UPDATE t SET n = n + 1; SELECT 1; DELETE FROM t WHERE id = 1", "4"},
      {"", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(exec(*host_, c.sql), c.want);
  }
  // The DELETE above left two rows, so the command must report 2, wrapped in an object under
  // rowsAffected.
  auto r = rt::block_on(commands::execute_local(host_, "UPDATE t SET n = :n", platform::json::from_nlohmann(json{{"n", 5}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::parse(R"({"rowsAffected":2})"));
}

TEST_F(OpsTest, QueryRunsWritesAndAnswersTheirRowsOnly) {
  ASSERT_EQ(exec(*host_, "CREATE TABLE t(a)"), "0");
  // A write without RETURNING still runs but yields no rows, so the answer is an empty array and
  // not an error. The SELECT below proves that the row was stored.
  EXPECT_EQ(rows(*host_, "INSERT INTO t VALUES (:a)", json{{"a", 1}}), json::array());
  EXPECT_EQ(rows(*host_, "INSERT INTO t VALUES (2) RETURNING a"), json::parse(R"([{"a":2}])"));
  EXPECT_EQ(rows(*host_, "SELECT a FROM t ORDER BY a"), json::parse(R"([{"a":1},{"a":2}])"));
  EXPECT_EQ(rows(*host_, "SELECT * FROM missing"), "error: error returned from database: (code: 1) no such table: missing");
}

TEST_F(OpsTest, FailingStatementKeepsEarlierStatementsOfItsText) {
  ASSERT_EQ(exec(*host_, "CREATE TABLE t(u UNIQUE)"), "0");
  // A text sent through exec is not wrapped in a transaction: the first INSERT is committed on its
  // own before the second breaks the constraint, so one row remains. A batch sent through tx
  // behaves differently.
  EXPECT_EQ(exec(*host_, "INSERT INTO t VALUES (1); INSERT INTO t VALUES (1)"),
            "error: error returned from database: (code: 2067) UNIQUE constraint failed: t.u");
  EXPECT_EQ(rows(*host_, "SELECT count(*) AS n FROM t"), json::parse(R"([{"n":1}])"));
}

TEST_F(OpsTest, TransactionIsAllOrNothing) {
  ASSERT_EQ(exec(*host_, "CREATE TABLE t(id TEXT PRIMARY KEY, u UNIQUE); CREATE TABLE o(row_id)"), "0");
  // The third entry repeats u = 1 and fails. The rows already written to t and o must both
  // disappear, and the fourth entry must not run.
  EXPECT_EQ(tx({{"INSERT INTO t VALUES (:id, :u)", {{"id", "a"}, {"u", 1}}},
                {"INSERT INTO o VALUES (:id)", {{"id", "a"}}},
                {"INSERT INTO t VALUES (:id, :u)", {{"id", "b"}, {"u", 1}}},
                {"INSERT INTO o VALUES ('never')", json::object()}}),
            "error: error returned from database: (code: 2067) UNIQUE constraint failed: t.u");
  EXPECT_EQ(rows(*host_, "SELECT (SELECT count(*) FROM t) AS t, (SELECT count(*) FROM o) AS o"),
            json::parse(R"([{"o":0,"t":0}])"));

  // This batch fails at its third entry and the next at its second. No count is read in between:
  // the successful batch further down reuses id a and u = 1, so a leftover row would make it fail
  // on a constraint.
  EXPECT_EQ(tx({{"INSERT INTO t VALUES (:id, :u)", {{"id", "a"}, {"u", 1}}},
                {"INSERT INTO o VALUES (:id); INSERT INTO o VALUES (:id)", {{"id", "a"}}},
                {"INSERT INTO nope VALUES (:missing)", json::object()}}),
            "error: error returned from database: (code: 1) no such table: nope");
  // A placeholder form that cannot be bound fails its entry like a statement does.
  EXPECT_EQ(tx({{"INSERT INTO t VALUES (:id, :u)", {{"id", "a"}, {"u", 1}}},
                {"INSERT INTO o VALUES (@id)", json::object()}}),
            "error: unsupported parameter form `@id`: write named parameters as :name");
  // One entry may hold several statements, and :id has the same value in both, so o ends up with
  // two rows and t with one.
  EXPECT_EQ(tx({{"INSERT INTO t VALUES (:id, :u)", {{"id", "a"}, {"u", 1}}},
                {"INSERT INTO o VALUES (:id); INSERT INTO o VALUES (:id)", {{"id", "a"}}}}),
            "null");
  EXPECT_EQ(rows(*host_, "SELECT (SELECT count(*) FROM t) AS t, (SELECT count(*) FROM o) AS o"),
            json::parse(R"([{"o":2,"t":1}])"));
  // An empty batch is a success, not an error.
  EXPECT_EQ(tx({}), "null");
  // The connection went back to the pool with no transaction left open.
  EXPECT_EQ(exec(*host_, "BEGIN; COMMIT"), "0");
}

// A deferred foreign key is only checked by the commit: its refusal must still undo the batch
// and leave the connection usable for the next call.
TEST_F(OpsTest, RefusedCommitRollsTheBatchBack) {
  ASSERT_EQ(exec(*host_,
                 "CREATE TABLE p(id TEXT PRIMARY KEY);"
                 "CREATE TABLE c(id TEXT PRIMARY KEY, p_id TEXT REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"),
            "0");
  // Both INSERTs succeed by themselves; the missing parent is noticed at the commit. Error 787
  // also shows that foreign keys are enforced on this connection.
  EXPECT_EQ(tx({{"INSERT INTO p VALUES ('kept-out')", json::object()},
                {"INSERT INTO c VALUES ('c1', :p)", {{"p", "missing"}}}}),
            "error: error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(rows(*host_, "SELECT (SELECT count(*) FROM p) AS p, (SELECT count(*) FROM c) AS c"),
            json::parse(R"([{"c":0,"p":0}])"));
  // Reuses the id c1, which would clash with the primary key if the refused batch had left its row
  // behind.
  EXPECT_EQ(tx({{"INSERT INTO p VALUES ('p1')", json::object()},
                {"INSERT INTO c VALUES ('c1', :p)", {{"p", "p1"}}}}),
            "null");
  EXPECT_EQ(rows(*host_, "SELECT (SELECT count(*) FROM p) AS p, (SELECT count(*) FROM c) AS c"),
            json::parse(R"([{"c":1,"p":1}])"));
}

// The batch already runs inside its own transaction, so a nested COMMIT or ROLLBACK would end it
// early and break the all-or-nothing rule. Savepoints stay inside that transaction and are
// allowed, including ROLLBACK TRANSACTION TO. Keywords count just where a statement starts,
// whatever their case and after skipping comments: a COMMIT in a literal or the BEGIN and END of a
// trigger body pass.
TEST_F(OpsTest, TransactionControlInsideABatchIsRefusedBeforeAnythingRuns) {
  ASSERT_EQ(exec(*host_, "CREATE TABLE t(a)"), "0");
  struct Case {
    const char* sql;
    // For a text with several control statements the first is named, as with COMMIT; BEGIN.
    const char* keyword;  // null: allowed
    // The surrounding INSERTs add 1 and 3, giving two rows. The savepoint case undoes its own
    // INSERT and stays at 2, while the literal case adds a third row.
    int rows = 0;         // left by an allowed batch
  } cases[] = {
      {"COMMIT", "COMMIT"},
      {"commit transaction", "COMMIT"},
      {"END", "END"},
      {"ROLLBACK", "ROLLBACK"},
      {"INSERT INTO t VALUES (2); /* c */ -- x\n rollback", "ROLLBACK"},
      {"COMMIT; BEGIN", "COMMIT"},
      {"BEGIN IMMEDIATE", "BEGIN"},
      {"SAVEPOINT s; INSERT INTO t VALUES (2); ROLLBACK TRANSACTION TO SAVEPOINT s; RELEASE s", nullptr, 2},
      {"INSERT INTO t VALUES ('; COMMIT')", nullptr, 3},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; DROP TRIGGER tr", nullptr, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // The tested text sits between two plain INSERTs, so a refusal that came too late could leave
    // the first one's row behind.
    const std::string got = tx({{"INSERT INTO t VALUES (1)", json::object()}, {c.sql, json::object()},
                                {"INSERT INTO t VALUES (3)", json::object()}});
    if (c.keyword) {
      EXPECT_EQ(got, std::string("error: `") + c.keyword +
                         "` is not allowed in a transaction batch: the batch is one transaction of its own");
      EXPECT_EQ(rows(*host_, "SELECT count(*) AS n FROM t"), json::parse(R"([{"n":0}])"));
    } else {
      EXPECT_EQ(got, "null");
      EXPECT_EQ(rows(*host_, "SELECT count(*) AS n FROM t"), json::parse(fmt::format(R"([{{"n":{}}}])", c.rows)));
      // Empties t so that the next case counts from zero.
      exec(*host_, "DELETE FROM t");
    }
  }
}

TEST_F(OpsTest, SqlHoldingANulIsRefused) {
  ASSERT_EQ(exec(*host_, "CREATE TABLE t(a); INSERT INTO t VALUES (1)"), "1");
  // The NUL is appended as a char because a C string literal would end at it. An interface that
  // stops at NUL would see just SELECT 1 and silently drop the DELETE.
  const std::string sql = std::string("SELECT 1") + '\0' + "; DELETE FROM t";
  const std::string want = "error: SQL text must not hold a NUL character";
  EXPECT_EQ(exec(*host_, sql), want);
  // The NUL is in the second entry, yet the first entry's row must not be kept either. The count
  // below stays at 1, which also shows the DELETE did not run.
  EXPECT_EQ(tx({{"INSERT INTO t VALUES (2)", json::object()}, {sql, json::object()}}), want);
  EXPECT_EQ(rows(*host_, "SELECT count(*) AS n FROM t"), json::parse(R"([{"n":1}])"));
}

TEST_F(OpsTest, ReadersSeeTheCommittedStateWhileAWriteIsOpen) {
  ASSERT_EQ(exec(*host_, "CREATE TABLE t(a)"), "0");
  auto pool = host_->db().pool();
  // Holding this connection keeps the open write on it, so the queries below have to read through
  // another one.
  auto held = rt::block_on(pool->acquire());
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->get().exec("BEGIN; INSERT INTO t VALUES (1)"));
  // The uncommitted row must stay invisible, and the open write must not block the reader.
  EXPECT_EQ(rows(*host_, "SELECT count(*) AS n FROM t"), json::parse(R"([{"n":0}])"));
  ASSERT_TRUE(held->get().exec("COMMIT"));
  EXPECT_EQ(rows(*host_, "SELECT count(*) AS n FROM t"), json::parse(R"([{"n":1}])"));
}

TEST(ExecOpDecoding, ReadsSqlAndOptionalObjectParams) {
  struct Case {
    const char* text;
    const char* want;  // compact {"sql","params"} or the error
  } cases[] = {
      {R"({"sql":"SELECT 1"})", R"({"params":{},"sql":"SELECT 1"})"},
      {R"({"sql":"SELECT :a","params":{"a":1},"other":true})", R"({"params":{"a":1},"sql":"SELECT :a"})"},
      {R"({"params":{}})", "missing field `sql`"},
      {R"({"sql":"x","params":null})", "invalid type: null, expected a map"},
      {R"({"sql":"x","params":[1]})", "invalid type: sequence, expected a map"},
      {R"({"sql":5})", "invalid type: integer `5`, expected a string"},
  };
  // Turns a decoded record or its error into one text, so that both decode paths can be compared
  // with the same expectation.
  auto text_of = [](const platform::Result<db::ExecOp, std::string>& op) {
    return op ? json{{"sql", op->sql}, {"params", platform::json::to_nlohmann(op->params)}}.dump() : op.error();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = platform::json::parse(c.text);
    ASSERT_TRUE(v);
    // The reading decode has to come first, because the second call takes the strings and params
    // out of the value. Missing params become an empty object, but an explicit null is refused,
    // and unknown keys are ignored.
    EXPECT_EQ(text_of(platform::json::decode<db::ExecOp>(*v)), c.want);
    EXPECT_EQ(text_of(platform::json::decode<db::ExecOp>(std::move(*v))), c.want) << "taken out of the value";
  }
  // Taking accepts and refuses exactly what reading does, the record's other forms included.
  for (const char* text : {R"({"sql":"a","sql":"b"})", R"({"sql":"a","params":{},"params":{}})", R"(["SELECT 1",{"a":1}])",
                           R"(["SELECT 1"])", R"({"params":{"a":1},"x":[],"sql":"SELECT :a"})", R"("SELECT 1")",
                           R"({"sql":"a","params":[]})", "null"}) {
    SCOPED_TRACE(text);
    auto v = platform::json::parse(text);
    ASSERT_TRUE(v);
    // No fixed answer is expected for these forms, such as repeated keys or a record written as an
    // array. The reading decode sets the answer and the taking one must match it, error text
    // included.
    const auto read = text_of(platform::json::decode<db::ExecOp>(*v));
    EXPECT_EQ(text_of(platform::json::decode<db::ExecOp>(std::move(*v))), read);
  }
}

}  // namespace
}  // namespace kavdron_sync_host::testing
