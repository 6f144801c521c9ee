/*
 * Drives single statements against a real database to check how JSON is bound, how columns are
 * read back, what failures say and how parameters and columns are described. Tables of cases carry
 * most of the tests, and SCOPED_TRACE names the case that failed. A statement used again is reset
 * before it is bound or stepped anew.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/statement.hpp"
#include "platform/sqlite/tests/db_test.hpp"

namespace platform::sqlite {
namespace {

using nlohmann::json;

using StatementTest = testing::DbTest;

// `storage` is what typeof() reports and `read_back` what column_json() gives. The two ends need
// not match: true comes back as 1, and an object comes back as a string holding its JSON text, not
// as a tree.
struct BindCase {
  const char* input;  // JSON text as the page would send it
  const char* storage;
  json read_back;
};

TEST_F(StatementTest, BindJsonFollowsTheBindingRule) {
  // The long integers sit on both sides of the signed 64-bit range. 9223372036854775807 still fits
  // and stays an integer, one more is parsed as unsigned and bound as real, and
  // -9223372036854775809 is already a float once parsed.
  const BindCase cases[] = {
      {"null", "null", nullptr},
      {"true", "integer", 1},
      {"false", "integer", 0},
      {"0", "integer", 0},
      {"9223372036854775807", "integer", INT64_MAX},
      {"-9223372036854775808", "integer", INT64_MIN},
      {"9223372036854775808", "real", 9223372036854775808.0},
      {"18446744073709551615", "real", 18446744073709551615.0},
      {"-9223372036854775809", "real", -9223372036854775809.0},
      {"1.0", "real", 1.0},
      {"1e3", "real", 1000.0},
      {"-0.5", "real", -0.5},
      {R"("h\u00e9llo ")", "text", "h\u00e9llo "},
      {R"("")", "text", ""},
      {R"({"b":1,"a":{"d":null,"c":"\u00fc"}})", "text", R"({"a":{"c":"ü","d":null},"b":1})"},
      {R"([3, 1, {"z":0,"y":true}])", "text", R"([3,1,{"y":true,"z":0}])"},
      {"[]", "text", "[]"},
      {"{}", "text", "{}"},
  };
  // One binding feeds both columns. A bare parameter has no affinity, so typeof() shows the
  // storage class exactly as it was bound.
  auto st = conn().prepare("SELECT typeof(?1), ?1");
  ASSERT_TRUE(st) << st.error().display();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // From the second round on the statement still stands on its row, and SQLite refuses a bind
    // until it is reset.
    ASSERT_TRUE(st->reset());
    ASSERT_TRUE(st->bind_json(1, json::parse(c.input)));
    auto row = st->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(st->column_text(0), c.storage);
    EXPECT_EQ(st->column_json(1), c.read_back);
  }
}

TEST_F(StatementTest, ColumnJsonReadsByStorageClassNotDeclaredType) {
  // Column affinity decides what is stored: '1x' is no number and stays text in the INTEGER
  // column, 34 becomes the text '34', and 9e999 overflows a double to infinity.
  ASSERT_TRUE(conn().exec("CREATE TABLE v(i INTEGER, t TEXT, r REAL);"
                          "INSERT INTO v VALUES ('1x', 34, 9e999);"));
  struct Case {
    const char* expr;
    // A JSON null is expected for SQL NULL, but also for a BLOB, an infinity and text that is not
    // valid UTF-8, since JSON has no form for these.
    json expected;
  } cases[] = {
      {"42", 42},
      {"-7", -7},
      {"2.5", 2.5},
      {"9e999", nullptr},   // +infinity
      {"-9e999", nullptr},  // -infinity
      {"'text'", "text"},
      {"CAST(x'c3a9' AS TEXT)", "\u00e9"},
      {"CAST(x'ff41' AS TEXT)", nullptr},      // not UTF-8
      {"CAST(x'eda080' AS TEXT)", nullptr},    // a surrogate
      {"CAST(x'c0af' AS TEXT)", nullptr},      // overlong
      {"x'0001'", nullptr},                    // BLOB
      {"NULL", nullptr},
      {"(SELECT i FROM v)", "1x"},  // INTEGER column holding text
      {"(SELECT t FROM v)", "34"},  // TEXT affinity stored the number as text
      {"(SELECT r FROM v)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // The expression is spliced in, not bound, so SQLite's own literal and CAST rules produce the
    // storage class.
    auto st = conn().prepare(std::string("SELECT ") + c.expr);
    ASSERT_TRUE(st) << st.error().display();
    auto row = st->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(st->column_json(0), c.expected);
  }
}

TEST_F(StatementTest, AppendColumnJsonWritesWhatTheTreeDumps) {
  const char* exprs[] = {
      "0", "-9223372036854775808", "9223372036854775807", "0.1", "-0.0", "5.0", "1e300", "1e-7", "1.5e16",
      "123456789.125", "9e999", "'plain'", "''", "'q\"b\\s'", "char(1, 8, 9, 10, 12, 13, 31, 127, 233, 8232)",
      "CAST(x'ff41' AS TEXT)", "x'00'", "NULL",
  };
  for (const char* e : exprs) {
    SCOPED_TRACE(e);
    auto st = conn().prepare(std::string("SELECT ") + e);
    ASSERT_TRUE(st) << st.error().display();
    ASSERT_TRUE(*st->step());
    // The bracket shows that the call appends: had it overwritten the string, the comparison would
    // fail.
    std::string text = "[";
    st->append_column_json(0, text);
    EXPECT_EQ(text, "[" + st->column_json(0).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

TEST_F(StatementTest, ErrorTextsComeFromRealFailures) {
  ASSERT_TRUE(conn().exec("CREATE TABLE t(u UNIQUE, n NOT NULL DEFAULT 1)"));
  // `n` is left out and takes its default of 1, so repeating this insert breaks only the UNIQUE
  // rule.
  ASSERT_TRUE(conn().exec("INSERT INTO t(u) VALUES (1)"));
  // The constraint codes are SQLite's extended ones, with the primary code in the low byte: 2067
  // is 8 * 256 + 19 and 1299 is 5 * 256 + 19, where 19 is SQLITE_CONSTRAINT.
  struct Case {
    const char* sql;
    const char* display;
  } cases[] = {
      {"INSERT INTO t(u) VALUES (1)", "error returned from database: (code: 2067) UNIQUE constraint failed: t.u"},
      {"INSERT INTO t(u, n) VALUES (2, NULL)",
       "error returned from database: (code: 1299) NOT NULL constraint failed: t.n"},
      {"SELECT * FROM nope", "error returned from database: (code: 1) no such table: nope"},
      {"SELEC 1", "error returned from database: (code: 1) near \"SELEC\": syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = conn().exec(c.sql);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(r.error().kind, Error::Kind::Database);
  }
  // The failed inserts above changed nothing, so this one fails on the same existing row.
  auto r = conn().exec("INSERT INTO t(u) VALUES (1)");
  EXPECT_TRUE(r.error().is_constraint());
}

TEST_F(StatementTest, ParametersAndColumnsAreDescribed) {
  // A bare ? takes the next free index and ?3 takes exactly 3, so index 2 exists without being
  // used. The named ones follow as 4, 5 and 6, and the count is the highest index, not the number
  // of markers.
  auto st = conn().prepare("SELECT ?, ?3, :a, @b, $c AS named, 2 AS named");
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_EQ(st->parameter_count(), 6);
  EXPECT_EQ(st->parameter_name(1), "");
  EXPECT_EQ(st->parameter_name(2), "");  // the gap before ?3
  EXPECT_EQ(st->parameter_name(3), "?3");
  EXPECT_EQ(st->parameter_name(4), ":a");
  EXPECT_EQ(st->parameter_name(5), "@b");
  EXPECT_EQ(st->parameter_name(6), "$c");
  EXPECT_EQ(st->column_count(), 6);
  // Columns count from zero while parameters count from one, so column 4 is $c. The next column
  // has the same alias, which SQLite allows.
  EXPECT_EQ(st->column_name(4), "named");
  EXPECT_EQ(st->sql(), "SELECT ?, ?3, :a, @b, $c AS named, 2 AS named");
  EXPECT_TRUE(st->readonly());
}

TEST_F(StatementTest, TypedReadsAndBlobs) {
  auto st = conn().prepare("SELECT ?1, length(?1), ?2, ?3");
  ASSERT_TRUE(st);
  const std::byte blob[] = {std::byte{0}, std::byte{0xff}, std::byte{7}};
  ASSERT_TRUE(st->bind_blob(1, blob));
  // The explicit length carries the embedded NUL; a view made from the bare literal would end
  // after "a".
  ASSERT_TRUE(st->bind_text(2, std::string_view("a\0b", 3)));
  ASSERT_TRUE(st->bind_double(3, 0.25));
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_type(0), ColumnType::Blob);
  ASSERT_EQ(st->column_blob(0).size(), 3u);
  EXPECT_EQ(st->column_blob(0)[1], std::byte{0xff});
  // length() of a BLOB counts bytes, so the leading zero byte does not cut it short.
  EXPECT_EQ(st->column_int64(1), 3);
  EXPECT_EQ(st->column_text(2), std::string_view("a\0b", 3));
  EXPECT_EQ(st->column_double(3), 0.25);
  EXPECT_FALSE(*st->step());
  // A reset alone would leave the blob bound, and column 0 would then not be Null below.
  st->clear_bindings();
  ASSERT_TRUE(st->reset());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_type(0), ColumnType::Null);
}

TEST_F(StatementTest, BindingOutOfRangeIsADatabaseError) {
  auto st = conn().prepare("SELECT ?");
  ASSERT_TRUE(st);
  // The statement has one parameter and indexes start at 1, so 2 is the first index out of range.
  auto r = st->bind_int64(2, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 25);  // SQLITE_RANGE
}

}  // namespace
}  // namespace platform::sqlite
