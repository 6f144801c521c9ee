/*
 * Runs the schema, timestamps, meta, readiness, outbox, conflicts and columns operations through a
 * connection pool on a temporary file, with block_on waiting for each one. Schema creation comes
 * first because later calls read the engine tables, and the last step closes the pool to see the
 * failure.
 */
#include <memory>

#include <gtest/gtest.h>

#include "pool_ops.hpp"
#include "test_db.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_sync_core {
namespace {

using platform::rt::block_on;

TEST(PoolOps, RunTheOperationsOnPooledConnections) {
  testing::TempDb file;
  file.exec("CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT)");
  platform::sqlite::PoolOptions opts;
  opts.path = file.path();
  auto pool = block_on(platform::sqlite::Pool::open(opts));
  ASSERT_TRUE(pool.ok()) << pool.error().display();
  auto p = *pool;

  EXPECT_TRUE(block_on(schema::ensure(p)).ok());
  EXPECT_TRUE(block_on(timestamps::repair(p)).ok());
  EXPECT_TRUE(block_on(meta::set(p, "s", "readiness", "core")).ok());
  EXPECT_EQ(block_on(meta::get(p, "s", "readiness")).value(), "core");
  EXPECT_EQ(block_on(actor::persisted_readiness(p, "s")).value(), status::Readiness::Core);
  EXPECT_TRUE(block_on(meta::remove(p, "s", "readiness")).ok());
  EXPECT_TRUE(block_on(meta::clear_bootstrap(p, "s")).ok());
  EXPECT_EQ(block_on(meta::get(p, "s", "readiness")).value(), std::nullopt);
  EXPECT_EQ(block_on(outbox::counts(p, "s")).value(), (outbox::Counts{0, 0}));
  EXPECT_TRUE(block_on(conflicts::list(p, "s")).value().empty());
  // The column cache is handed over as a shared_ptr, apart from the pool.
  auto cache = std::make_shared<columns::Columns>();
  auto cols = block_on(columns::get(cache, p, "items"));
  ASSERT_TRUE(cols.ok() && *cols);
  EXPECT_TRUE((*cols)->names.contains("name"));

  // After close no connection can be acquired, and meta::get reports that as a db error result.
  p->close();
  auto closed = block_on(meta::get(p, "s", "readiness"));
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().display(), "db: attempted to acquire a connection on a closed pool");
}

}  // namespace
}  // namespace kavdron_sync_core
