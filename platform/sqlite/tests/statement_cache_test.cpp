/*
 * Runs prepared texts through a connection's cache and through a bare StatementCache with room for
 * two, checking which statements are shared, when they are prepared and which texts are kept. A
 * text is lent for as long as the object from prepared() or lend() lives, so the inner blocks
 * exist to hand it back before the next step looks. Statements are fetched by position, and a null
 * pointer marks the end of the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/statement_cache.hpp"
#include "platform/sqlite/tests/db_test.hpp"

namespace platform::sqlite {
namespace {

using StatementCacheTest = testing::DbTest;

// A failed prepare and the end of the text both return null, but the failure also fails the test.
// Comparing the result with nullptr therefore passes only for a true end.
Statement* nth(PreparedText& text, std::size_t i) {
  auto st = text.statement(i);
  EXPECT_TRUE(st) << st.error().display();
  return st ? *st : nullptr;
}

TEST_F(StatementCacheTest, AStatementComesBackResetWithItsBindingsCleared) {
  Statement* first = nullptr;
  {
    auto text = conn().prepared("SELECT ?1");
    first = nth(text, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->bind_int64(1, 5));
    ASSERT_TRUE(*first->step());  // left on its row
    EXPECT_EQ(first->column_int64(0), 5);
  }
  auto again = conn().prepared("SELECT ?1");
  Statement* second = nth(again, 0);
  EXPECT_EQ(second, first) << "the same text is prepared once";
  ASSERT_TRUE(*second->step());
  // SQLite keeps bindings across a reset, so Null instead of 5 shows that they were cleared
  // separately.
  EXPECT_EQ(second->column_type(0), ColumnType::Null);
  EXPECT_EQ(nth(again, 1), nullptr);
}

TEST_F(StatementCacheTest, StatementsArePreparedAsTheyAreReached) {
  // The insert cannot prepare before the table exists.
  const char* sql = "CREATE TABLE a(x); /* note */ INSERT INTO a VALUES (1);  ";
  auto text = conn().prepared(sql);
  // False means the step finished without a row. It has to run here, before statement 1 is
  // fetched.
  ASSERT_TRUE(*nth(text, 0)->step() == false);
  Statement* insert = nth(text, 1);
  ASSERT_NE(insert, nullptr);
  // The slice starts right after the previous semicolon, so it keeps the leading blank and the
  // comment.
  EXPECT_EQ(text.text(1), " /* note */ INSERT INTO a VALUES (1);");
  ASSERT_TRUE(insert->step());
  EXPECT_EQ(nth(text, 2), nullptr) << "trailing white space is no statement";
}

TEST_F(StatementCacheTest, AFailedPrepareIsAnsweredAndTriedAgainNextTime) {
  const char* sql = "SELECT 1; SELECT * FROM later";
  {
    auto text = conn().prepared(sql);
    ASSERT_NE(nth(text, 0), nullptr);
    auto st = text.statement(1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), "error returned from database: (code: 1) no such table: later");
  }
  ASSERT_TRUE(conn().exec("CREATE TABLE later(y)"));
  auto text = conn().prepared(sql);
  EXPECT_NE(nth(text, 1), nullptr);
}

TEST_F(StatementCacheTest, KeptStatementsFollowSchemaChanges) {
  ASSERT_TRUE(conn().exec("CREATE TABLE t(a)"));
  ASSERT_TRUE(conn().exec("INSERT INTO t VALUES (1)"));
  // Gives the column count or the error text, so one comparison covers both outcomes. The step
  // comes before column_count() because SQLite re-prepares a stale statement while stepping; a
  // count read earlier could be the old one.
  auto columns = [&] {
    auto text = conn().prepared("SELECT * FROM t");
    auto st = text.statement(0);
    if (!st) return std::string(st.error().display());
    auto row = (*st)->step();
    if (!row) return std::string(row.error().display());
    return std::to_string((*st)->column_count());
  };
  EXPECT_EQ(columns(), "1");
  ASSERT_TRUE(conn().exec("ALTER TABLE t ADD COLUMN b"));
  EXPECT_EQ(columns(), "2");
  ASSERT_TRUE(conn().exec("DROP TABLE t"));
  EXPECT_EQ(columns(), "error returned from database: (code: 1) no such table: t");
}

TEST(StatementCache, KeepsTheMostRecentTextsAndNeverDropsOneThatIsLent) {
  kv_test::TempDir dir;
  auto conn = Connection::open(dir / "c.db");
  ASSERT_TRUE(conn);
  StatementCache cache(2);
  {
    auto held = cache.lend(conn->raw(), "SELECT 1");
    ASSERT_TRUE(held.statement(0));
    (void)cache.lend(conn->raw(), "SELECT 2");
    (void)cache.lend(conn->raw(), "SELECT 3");  // "SELECT 2" goes, "SELECT 1" is lent
    EXPECT_EQ(cache.size(), 2u);
    // The same text while it is lent: a statement of its own, not kept.
    auto nested = cache.lend(conn->raw(), "SELECT 1");
    auto a = held.statement(0);
    auto b = nested.statement(0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    ASSERT_TRUE(*(*a)->step());
    ASSERT_TRUE(*(*b)->step());
  }
  EXPECT_EQ(cache.size(), 2u);
  // The eight characters of the query come on top of kMaxTextBytes blanks, so the text is over the
  // limit by eight.
  auto long_text = std::string("SELECT 1") + std::string(StatementCache::kMaxTextBytes, ' ');
  (void)cache.lend(conn->raw(), long_text);
  EXPECT_EQ(cache.size(), 2u) << "a long text is prepared for one use";
}

}  // namespace
}  // namespace platform::sqlite
