/*
 * Runs a table of SQL texts through transaction_control and its cached form, expecting the
 * upper-case keyword that begins or ends a transaction, or nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/batch_check.hpp"

namespace kavdron_sync_host::db::batch_check {
namespace {

TEST(TransactionControl, TheKeptAnswerIsTheAnswerOfTheText) {
  // ROLLBACK TO a savepoint leaves the transaction open and so gives nothing; keywords inside
  // strings, comments and trigger bodies do not count either.
  const struct {
    const char* sql;
    const char* keyword;  // null: none
  } cases[] = {
      {"COMMIT", "COMMIT"},
      {"commit transaction", "COMMIT"},
      {"end", "END"},
      {"INSERT INTO t VALUES (2); /* c */ -- x\n rollback", "ROLLBACK"},
      {"ROLLBACK TO s", nullptr},
      {"ROLLBACK TRANSACTION TO SAVEPOINT s", nullptr},
      {"ROLLBACK TRANSACTION", "ROLLBACK"},
      {"SELECT 1; BEGIN", "BEGIN"},
      {"INSERT INTO t VALUES ('; COMMIT')", nullptr},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END", nullptr},
      {"-- COMMIT\nSELECT 1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto want = c.keyword ? std::optional<std::string>(c.keyword) : std::nullopt;
    // The uncached answer comes first: a failure only in the two checks after it points to the
    // cache.
    EXPECT_EQ(transaction_control(c.sql), want);
    EXPECT_EQ(cached_transaction_control(c.sql), want);  // worked out and kept
    EXPECT_EQ(cached_transaction_control(c.sql), want);  // the kept answer
  }
}

}  // namespace
}  // namespace kavdron_sync_host::db::batch_check
