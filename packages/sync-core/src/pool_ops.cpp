/*
 * Lets coroutines await the engine's synchronous database work. The functions share one shape: the
 * pool is moved into on_pool with a lambda, the lambda calls the operation of the same name on the
 * connection it is given, and the awaited value or error is passed on unchanged. No state is kept
 * between calls, so two awaited operations do not form one transaction.
 */
#include "pool_ops.hpp"

#include "actor/readiness.hpp"
#include "meta.hpp"
#include "kavdron_sync_core/schema.hpp"
#include "timestamps.hpp"

namespace kavdron_sync_core {

using platform::rt::Task;
using platform::sqlite::Connection;
using platform::sqlite::Pool;

namespace schema {
Task<SyncResult<void>> ensure(std::shared_ptr<Pool> pool) {
  // Passing a Connection picks the synchronous overload; the pool overload takes a shared_ptr, so
  // this does not call itself.
  co_return co_await on_pool<void>(std::move(pool), [](Connection& c) { return ensure(c); });
}
}  // namespace schema

namespace timestamps {
Task<SyncResult<void>> repair(std::shared_ptr<Pool> pool) {
  co_return co_await on_pool<void>(std::move(pool), [](Connection& c) { return repair(c); });
}
}  // namespace timestamps

namespace meta {
Task<SyncResult<std::optional<std::string>>> get(std::shared_ptr<Pool> pool, std::string shop, std::string key) {
  // Capturing by reference works because shop and key are by-value parameters, held in this
  // coroutine's frame while the call is awaited. Taking them as references could leave the lambda
  // reading a caller's dead temporaries.
  co_return co_await on_pool<std::optional<std::string>>(std::move(pool), [&](Connection& c) { return get(c, shop, key); });
}
Task<SyncResult<void>> set(std::shared_ptr<Pool> pool, std::string shop, std::string key, std::string value) {
  co_return co_await on_pool<void>(std::move(pool), [&](Connection& c) { return set(c, shop, key, value); });
}
Task<SyncResult<void>> remove(std::shared_ptr<Pool> pool, std::string shop, std::string key) {
  co_return co_await on_pool<void>(std::move(pool), [&](Connection& c) { return remove(c, shop, key); });
}
Task<SyncResult<void>> clear_bootstrap(std::shared_ptr<Pool> pool, std::string shop) {
  co_return co_await on_pool<void>(std::move(pool), [&](Connection& c) { return clear_bootstrap(c, shop); });
}
}  // namespace meta

namespace actor {
Task<SyncResult<status::Readiness>> persisted_readiness(std::shared_ptr<Pool> pool, std::string shop) {
  co_return co_await on_pool<status::Readiness>(std::move(pool), [&](Connection& c) { return persisted_readiness(c, shop); });
}
}  // namespace actor

namespace outbox {
Task<SyncResult<Counts>> counts(std::shared_ptr<Pool> pool, std::string shop) {
  co_return co_await on_pool<Counts>(std::move(pool), [&](Connection& c) { return counts(c, shop); });
}
}  // namespace outbox

namespace conflicts {
Task<SyncResult<std::vector<ConflictRow>>> list(std::shared_ptr<Pool> pool, std::string shop) {
  co_return co_await on_pool<std::vector<ConflictRow>>(std::move(pool), [&](Connection& c) { return list(c, shop); });
}
}  // namespace conflicts

namespace columns {
Task<SyncResult<std::shared_ptr<const TableColumns>>> get(std::shared_ptr<Columns> cache, std::shared_ptr<Pool> pool, std::string table) {
  // cache is likewise a copy in this frame, so the column cache outlives the lookup.
  co_return co_await on_pool<std::shared_ptr<const TableColumns>>(
      std::move(pool), [&](Connection& c) { return cache->get(c, table); });
}
}  // namespace columns

}  // namespace kavdron_sync_core
