/*
 * Compares the exact text of display() for errors built directly and for SQLite errors passed
 * through db_error, so a changed separator or prefix fails here.
 */
#include <gtest/gtest.h>

#include "db_error.hpp"
#include "kavdron_sync_core/error.hpp"

namespace kavdron_sync_core {
namespace {

TEST(SyncErrorDisplay, EveryVariant) {
  EXPECT_EQ(SyncError::http(404, "not_found", "no such shop").display(), "HTTP 404 not_found: no such shop");
  EXPECT_EQ(SyncError::transport("connection refused").display(), "transport: connection refused");
  EXPECT_EQ(SyncError::decode("missing field `lsn`").display(), "decode: missing field `lsn`");
  EXPECT_EQ(SyncError::no_token().display(), "no access token");
  EXPECT_EQ(SyncError::db("locked").display(), "db: locked");
  // The SQLite code and message both survive under the db prefix, while the pool timeout carries
  // no code.
  EXPECT_EQ(db_error(platform::sqlite::Error::database(5, "database is locked")).display(),
            "db: error returned from database: (code: 5) database is locked");
  EXPECT_EQ(db_error(platform::sqlite::Error::pool_timed_out()).display(),
            "db: pool timed out while waiting for an open connection");
}

}  // namespace
}  // namespace kavdron_sync_core
