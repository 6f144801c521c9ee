/*
 * Drives the host's sync engine. One SyncManager sits in a slot behind a mutex; sync_configure
 * builds it on the active file's pool, and the other operations reach it through the slot's get.
 * get hands out a shared_ptr copy and lets go of the mutex, so an operation can wait on the
 * manager without blocking the slot, and the manager outlives a user switch that takes it out
 * meanwhile. With an empty slot the operations answer kSyncNotConfigured, except sync_deactivate,
 * which does nothing.
 */
#include <utility>

#include "kavdron_sync_core/manager.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "kavdron_sync_host/sync.hpp"

namespace kavdron_sync_host {

using kavdron_sync_core::SyncManager;
using platform::Result;
using platform::rt::Task;
namespace core = kavdron_sync_core;

Task<Result<std::shared_ptr<SyncManager>, std::string>> SyncSlot::get() {
  auto held = co_await mutex.lock();
  // Both an empty optional and a null pointer inside it count as not configured.
  if (!manager || !*manager) co_return platform::err(std::string(kSyncNotConfigured));
  co_return *manager;
}

Task<Result<void, std::string>> Host::sync_configure(SyncConfig config, std::shared_ptr<core::status::EventSink> sink,
                                                     core::SyncEngineOptions options) {
  // Never binds a file that a user switch is replacing.
  auto switching = co_await switch_lock_.lock();
  // The order is switch_lock_ first, then the slot's mutex, as in use_user; taking them the other
  // way round could deadlock the two.
  auto slot = co_await sync_.mutex.lock();
  // A repeated call succeeds and changes nothing: its config, sink and options are dropped and the
  // manager keeps its first ones. New settings take effect only once a user switch has emptied the
  // slot.
  if (sync_.manager && *sync_.manager) co_return Result<void, std::string>{};
  core::SyncManagerConfig engine{std::move(config.api_base_url), std::move(config.core_tables),
                                 std::move(config.catalog_tables), std::nullopt};
  // The slot's mutex stays held over this await, so two calls cannot both build a manager and get
  // waits for the outcome. On failure the slot stays empty and the call can be repeated.
  auto built = co_await SyncManager::create(std::move(engine), db_.pool(), std::move(sink), std::move(options));
  if (!built) co_return platform::err(built.error().display());
  sync_.manager = std::move(built).value();
  co_return Result<void, std::string>{};
}

Task<Result<void, std::string>> Host::sync_set_auth(std::optional<std::string> access_token,
                                                    std::optional<std::uint64_t> expires_at) {
  auto m = co_await sync_.get();
  if (!m) co_return platform::err(std::move(m).error());
  // Stays empty when the access token is missing or "", and set is still called with it, replacing
  // what was passed before. A token without an expiry is given 0.
  std::optional<core::auth::Token> token;
  if (access_token && !access_token->empty()) token = core::auth::Token{std::move(*access_token), expires_at.value_or(0)};
  (*m)->auth().set(std::move(token));
  co_return Result<void, std::string>{};
}

Task<Result<core::status::Status, std::string>> Host::sync_activate(std::string shop) {
  auto m = co_await sync_.get();
  if (!m) co_return platform::err(std::move(m).error());
  auto s = co_await (*m)->activate(std::move(shop));
  if (!s) co_return platform::err(s.error().display());
  co_return std::move(s).value();
}

Task<Result<std::optional<core::status::Status>, std::string>> Host::sync_status(std::string shop) {
  auto m = co_await sync_.get();
  if (!m) co_return platform::err(std::move(m).error());
  co_return (*m)->status(shop);
}

namespace {
// The commands whose answer to the page does not depend on whether the shop runs.
Task<Result<void, std::string>> send_to(SyncSlot& slot, std::string shop, core::actor::Cmd cmd) {
  auto m = co_await slot.get();
  if (!m) co_return platform::err(std::move(m).error());
  (*m)->send(shop, std::move(cmd));
  co_return Result<void, std::string>{};
}
}  // namespace

Task<Result<void, std::string>> Host::sync_catch_up(std::string shop) {
  auto m = co_await sync_.get();
  if (!m) co_return platform::err(std::move(m).error());
  (*m)->catch_up(shop);
  co_return Result<void, std::string>{};
}

// Not a coroutine: the returned task refers to this host's slot, so the host must outlive it. The
// shop and the command are moved into the task.
Task<Result<void, std::string>> Host::sync_resync(std::string shop) {
  return send_to(sync_, std::move(shop), core::actor::Resync{});
}

Task<Result<void, std::string>> Host::sync_kick(std::string shop) {
  return send_to(sync_, std::move(shop), core::actor::Kick{});
}

Task<Result<void, std::string>> Host::sync_ingest(std::string shop, std::vector<core::types::SyncEvent> events) {
  auto m = co_await sync_.get();
  if (!m) co_return platform::err(std::move(m).error());
  // An empty batch sends nothing, but the call still fails when no manager is configured.
  if (!events.empty()) (*m)->send(shop, core::actor::Ingest{std::move(events)});
  co_return Result<void, std::string>{};
}

Task<Result<std::vector<core::conflicts::ConflictView>, std::string>> Host::sync_list_conflicts(std::string shop) {
  auto m = co_await sync_.get();
  if (!m) co_return platform::err(std::move(m).error());
  auto rows = co_await (*m)->list_conflicts(std::move(shop));
  if (!rows) co_return platform::err(rows.error().display());
  co_return core::conflicts::views(*rows);
}

Task<Result<void, std::string>> Host::sync_resolve_conflict(std::string shop, std::int64_t id, bool keep_mine) {
  auto m = co_await sync_.get();
  if (!m) co_return platform::err(std::move(m).error());
  auto r = co_await (*m)->resolve_conflict(std::move(shop), id, keep_mine);
  if (!r) co_return platform::err(r.error().display());
  co_return Result<void, std::string>{};
}

Task<void> Host::sync_deactivate() {
  // With no manager there is nothing to stop, so get's error is dropped. A stopped manager stays
  // in the slot, unlike in use_user, and later calls still reach it.
  auto m = co_await sync_.get();
  if (m) (*m)->deactivate();
}

}  // namespace kavdron_sync_host

platform::Result<kavdron_sync_host::SyncConfig, std::string> platform::json::Decode<kavdron_sync_host::SyncConfig>::read(
    const platform::json::Value& v) {
  platform::json::RecordReader r(v, "SyncConfig", {"apiBaseUrl", "coreTables", "catalogTables"});
  kavdron_sync_host::SyncConfig c;
  r.required("apiBaseUrl", c.api_base_url);
  r.required("coreTables", c.core_tables);
  r.required("catalogTables", c.catalog_tables);
  // The single reads are not checked above; finish decides between the filled record and an error.
  return r.finish(std::move(c));
}
