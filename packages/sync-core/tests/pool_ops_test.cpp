#include <gtest/gtest.h>

#include "packages/sync-core/src/pool_ops.hpp"
#include "packages/sync-core/tests/test_db.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_sync_core {
namespace {

using platform::rt::block_on;
using platform::rt::Task;

TEST(PoolOps, RunTheOperationsOnPooledConnections) {
  testing::TempDb file;
  file.exec("CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT)");
  platform::sqlite::PoolOptions opts;
  opts.path = file.path();
  auto pool = block_on(platform::sqlite::Pool::open(opts));
  ASSERT_TRUE(pool.ok()) << pool.error().display();
  auto& p = **pool;

  block_on([&]() -> Task<void> {
    EXPECT_TRUE((co_await schema::ensure(p)).ok());
    EXPECT_TRUE((co_await timestamps::repair(p)).ok());
    EXPECT_TRUE((co_await meta::set(p, "s", "readiness", "core")).ok());
    EXPECT_EQ((co_await meta::get(p, "s", "readiness")).value(), "core");
    EXPECT_EQ((co_await actor::persisted_readiness(p, "s")).value(), status::Readiness::Core);
    EXPECT_TRUE((co_await meta::remove(p, "s", "readiness")).ok());
    EXPECT_TRUE((co_await meta::clear_bootstrap(p, "s")).ok());
    EXPECT_EQ((co_await meta::get(p, "s", "readiness")).value(), std::nullopt);
    EXPECT_EQ((co_await outbox::counts(p, "s")).value(), (outbox::Counts{0, 0}));
    EXPECT_TRUE((co_await conflicts::list(p, "s")).value().empty());
    columns::Columns cache;
    auto cols = co_await columns::get(cache, p, "items");
    EXPECT_TRUE(cols.ok() && *cols && (*cols)->names.contains("name"));
  }());

  p.close();
  auto closed = block_on(meta::get(p, "s", "readiness"));
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().display(), "db: attempted to acquire a connection on a closed pool");
}

}  // namespace
}  // namespace kavdron_sync_core
