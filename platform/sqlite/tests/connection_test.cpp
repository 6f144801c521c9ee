/*
 * Exercises a connection on real files: failures at open and at first use, walking through a text
 * of several statements, change counts, transactions, and a write lock contested by two
 * connections. Each test opens its own database in a temporary directory, so no state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sqlite/connection.hpp"
#include "tests/support/temp_dir.hpp"
#include "platform/sqlite/transaction.hpp"

namespace platform::sqlite {
namespace {

// Failure gives -1, which no row count can equal, so a comparison with an expected count fails.
// count(*) always yields one row, so only an error of step is looked at.
std::int64_t count(Connection& c, const char* table) {
  auto st = c.prepare(std::string("SELECT count(*) FROM ") + table);
  if (!st || !st->step()) return -1;
  return st->column_int64(0);
}

TEST(ConnectionTest, OpenFailuresAreDatabaseErrors) {
  kv_test::TempDir dir;
  {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is used as a parent directory.
    std::ofstream(dir / "plain") << "x";
  }
  struct Case {
    std::filesystem::path path;
    OpenOptions options;
  } cases[] = {
      {dir / "plain" / "x.db", {}},          // a parent that is a plain file
      {dir / "missing.db", {.create_if_missing = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = Connection::open(c.path, c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "error returned from database: (code: 14) unable to open database file");
  }
  // The refused open must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

TEST(ConnectionTest, NotADatabaseFailsOnFirstUse) {
  kv_test::TempDir dir;
  {
    std::ofstream(dir / "junk.db") << std::string(4096, 'j');
  }
  auto c = Connection::open(dir / "junk.db");
  // SQLite reads the file header only when it first needs the database, so opening 4096 bytes of
  // junk succeeds and the query below fails.
  ASSERT_TRUE(c);
  auto r = c->exec("SELECT * FROM sqlite_master");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "error returned from database: (code: 26) file is not a database");
}

TEST(ConnectionTest, PrepareNextWalksEveryStatementOfAText) {
  kv_test::TempDir dir;
  auto c = Connection::open(dir / "t.db");
  ASSERT_TRUE(c);
  // Semicolons inside the string and the comments must not split the text. The third call finds
  // only blanks and a comment and yields an empty statement.
  std::string_view text = "SELECT 1; ;SELECT 'a;b' /* ; */; -- trailing ; comment\n  ";
  std::vector<std::string> sqls;
  // The bound ends the loop if a call fails to shorten the text; the check for an empty text then
  // reports it.
  int guard = 0;
  while (!text.empty() && ++guard < 10) {
    auto st = c->prepare_next(text);
    ASSERT_TRUE(st) << st.error().display();
    if (!st->empty()) sqls.emplace_back(st->sql());
  }
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(sqls.size(), 2u);
  EXPECT_EQ(sqls[0], "SELECT 1;");
  EXPECT_EQ(sqls[1], " ;SELECT 'a;b' /* ; */;");  // the empty statement travels with the next
}

TEST(ConnectionTest, ChangeCountsFollowWrites) {
  kv_test::TempDir dir;
  auto c = Connection::open(dir / "t.db");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3);"));
  EXPECT_EQ(c->changes(), 3);
  EXPECT_EQ(c->total_changes(), 3);
  ASSERT_TRUE(c->exec("SELECT * FROM t"));
  EXPECT_EQ(c->changes(), 3);  // a read leaves the last write's count in place
  EXPECT_EQ(c->total_changes(), 3);
  ASSERT_TRUE(c->exec("UPDATE t SET a = 0 WHERE a > 1"));
  // Only the rows 2 and 3 match a > 1, so this write counts 2 and the total goes from 3 to 5.
  EXPECT_EQ(c->changes(), 2);
  EXPECT_EQ(c->total_changes(), 5);
  // An UPDATE does not touch the last inserted rowid, so it is still that of the third row.
  EXPECT_EQ(c->last_insert_rowid(), 3);
}

TEST(ConnectionTest, TransactionRollsBackUnlessCommitted) {
  kv_test::TempDir dir;
  auto c = Connection::open(dir / "t.db");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t(a)"));
  {
    // Nothing commits tx, so leaving the block has to undo the insert.
    auto tx = Transaction::begin(*c);
    ASSERT_TRUE(tx);
    EXPECT_FALSE(c->autocommit());
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_TRUE(c->autocommit());
  EXPECT_EQ(count(*c, "t"), 0);
  {
    auto tx = Transaction::begin(*c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->active());
  }
  EXPECT_EQ(count(*c, "t"), 1);
  // A second BEGIN inside a transaction is refused and leaves the first one alone.
  auto tx = Transaction::begin(*c);
  ASSERT_TRUE(tx);
  auto nested = Transaction::begin(*c);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().display(),
            "error returned from database: (code: 1) cannot start a transaction within a transaction");
  // Still inside the first transaction: the failed BEGIN did not end it.
  EXPECT_FALSE(c->autocommit());
}

TEST(ConnectionTest, BusyWriterWaitsThenFails) {
  kv_test::TempDir dir;
  auto a = Connection::open(dir / "t.db");
  auto b = Connection::open(dir / "t.db", {.busy_timeout = std::chrono::milliseconds(50)});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->exec("PRAGMA journal_mode = WAL; CREATE TABLE t(a)"));
  // A plain BEGIN takes no lock; the INSERT takes the write lock and keeps it until COMMIT. The
  // other connection therefore waits out its 50 ms and gets code 5.
  ASSERT_TRUE(a->exec("BEGIN; INSERT INTO t VALUES (1)"));
  auto r = b->exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "error returned from database: (code: 5) database is locked");
  ASSERT_TRUE(a->exec("COMMIT"));
}

}  // namespace
}  // namespace platform::sqlite
