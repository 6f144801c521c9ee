#pragma once
// The pool forms of the engine's database operations: each runs its synchronous form on
// a pooled connection on the blocking pool (every call commits by itself). They take the
// pool (and the column cache) as shared_ptrs, so a caller that is spawned and never
// awaited, like the sync actor, keeps what they use alive.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavdron_sync_core/columns.hpp"
#include "kavdron_sync_core/conflicts.hpp"
#include "db_error.hpp"
#include "kavdron_sync_core/error.hpp"
#include "outbox/counts.hpp"
#include "kavdron_sync_core/status.hpp"
#include "platform/runtime/task.hpp"
#include "platform/sqlite/pool.hpp"

namespace kavdron_sync_core {

// Runs f(Connection&) -> SyncResult<T> on a pooled connection; a failure to get one is Db.
template <class T, class F>
platform::rt::Task<SyncResult<T>> on_pool(std::shared_ptr<platform::sqlite::Pool> pool, F f) {
  auto call = [f = std::move(f)](platform::sqlite::Connection& c) mutable
      -> platform::Result<SyncResult<T>, platform::sqlite::Error> { return f(c); };
  auto r = co_await pool->run(std::move(call));
  if (!r) co_return platform::err(db_error(r.error()));
  co_return std::move(r).value();
}

namespace schema {
platform::rt::Task<SyncResult<void>> ensure(std::shared_ptr<platform::sqlite::Pool> pool);
}
namespace timestamps {
platform::rt::Task<SyncResult<void>> repair(std::shared_ptr<platform::sqlite::Pool> pool);
}
namespace meta {
platform::rt::Task<SyncResult<std::optional<std::string>>> get(std::shared_ptr<platform::sqlite::Pool> pool, std::string shop,
                                                               std::string key);
platform::rt::Task<SyncResult<void>> set(std::shared_ptr<platform::sqlite::Pool> pool, std::string shop, std::string key,
                                         std::string value);
platform::rt::Task<SyncResult<void>> remove(std::shared_ptr<platform::sqlite::Pool> pool, std::string shop, std::string key);
platform::rt::Task<SyncResult<void>> clear_bootstrap(std::shared_ptr<platform::sqlite::Pool> pool, std::string shop);
}  // namespace meta
namespace actor {
platform::rt::Task<SyncResult<status::Readiness>> persisted_readiness(std::shared_ptr<platform::sqlite::Pool> pool, std::string shop);
}
namespace outbox {
platform::rt::Task<SyncResult<Counts>> counts(std::shared_ptr<platform::sqlite::Pool> pool, std::string shop);
}
namespace conflicts {
platform::rt::Task<SyncResult<std::vector<ConflictRow>>> list(std::shared_ptr<platform::sqlite::Pool> pool, std::string shop);
}
namespace columns {
platform::rt::Task<SyncResult<std::shared_ptr<const TableColumns>>> get(std::shared_ptr<Columns> cache, std::shared_ptr<platform::sqlite::Pool> pool,
                                                                        std::string table);
}

}  // namespace kavdron_sync_core
