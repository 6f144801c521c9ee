/*
 * Keeps at most one shop active and passes commands to its sync. create prepares the database and
 * builds the manager; activate spawns an actor task and a link task and keeps their channel ends,
 * emitter and wake signal in active_, which mu_ guards. Commands go through send, which refuses
 * any shop but the active one. A sync ends by dropping its record, so replacing, deactivating and
 * destroying all take the record out under the lock and let it go outside.
 */
#include "kavdron_sync_core/manager.hpp"

#include <fmt/format.h>
#include <utility>

#include "kavdron_sync_core/conflicts.hpp"
#include "kavdron_sync_core/realtime/url.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "pool_ops.hpp"

namespace kavdron_sync_core {

using platform::rt::Task;

namespace {
constexpr std::string_view kTarget = "kavdron_sync_core::manager";
}

SyncShared::SyncShared(const SyncManagerConfig& config, std::shared_ptr<platform::sqlite::Pool> p,
                       api::ApiOptions api_options, auth::AuthOptions auth_options)
    : api(config.api_base_url, api_options),
      pool(std::move(p)),
      auth(std::move(auth_options)),
      tiers(config.core_tables, config.catalog_tables) {}

std::string ResolveError::display() const {
  switch (kind) {
    case Kind::NotSyncing: return fmt::format("shop {} is not syncing", shop);
    case Kind::Stopped: return "sync stopped before resolving";
    case Kind::Failed: return error.display();
  }
  // Reached only if kind holds none of the three values above.
  return error.display();
}

// An actor that carries out no command. With it, resolve_conflict reports Stopped, because the
// reply sender is destroyed without an answer.
Task<void> idle_actor(ActorStart start) {
  for (;;) {
    // Named, so each command is dropped here (a resolution's reply closes unanswered).
    auto next = co_await actor::next_or_stop(start.commands, start.shutdown);
    if (!next) break;
  }
  platform::log::info("kavdron_sync_core::actor", "sync[{}]: stopped", start.shop_id);
}

// Changes are discarded and the loop ends when changed() returns false, so a new value alone does
// not stop it.
Task<void> idle_link(LinkStart start) {
  auto shutdown = std::move(start.shutdown);
  while (co_await shutdown.changed()) {
  }
}

Task<SyncResult<std::shared_ptr<SyncManager>>> SyncManager::create(SyncManagerConfig config,
                                                                  std::shared_ptr<platform::sqlite::Pool> pool,
                                                                  std::shared_ptr<status::EventSink> sink,
                                                                  SyncEngineOptions options) {
  // The schema has to be in place before anything else uses the pool, so a failure here ends
  // creation. A failed timestamp repair is only logged, and the manager is still built.
  if (auto ensured = co_await schema::ensure(pool); !ensured) co_return platform::err(std::move(ensured).error());
  if (auto repaired = co_await timestamps::repair(pool); !repaired) {
    platform::log::warn(kTarget, "sync: timestamp repair failed: {}", repaired.error().display());
  }
  co_return std::make_shared<SyncManager>(std::move(config), std::move(pool), std::move(sink), std::move(options));
}

SyncManager::SyncManager(SyncManagerConfig config, std::shared_ptr<platform::sqlite::Pool> pool,
                         std::shared_ptr<status::EventSink> sink, SyncEngineOptions options)
    : realtime_url_(config.realtime_url ? *config.realtime_url : realtime::url_for(config.api_base_url)),
      shared_(std::make_shared<SyncShared>(config, std::move(pool), options.api,
                                           auth::AuthOptions{options.clocks, options.token_wait})),
      sink_(std::move(sink)),
      options_(std::move(options)) {}

SyncManager::~SyncManager() { take_active(); }

// Hands the record to the caller instead of resetting it here, so its destructors run after mu_ is
// released. A second call finds nothing and returns an empty optional.
std::optional<ActiveSync> SyncManager::take_active() noexcept {
  std::lock_guard lock(mu_);
  return std::exchange(active_, std::nullopt);
}

Task<SyncResult<status::Status>> SyncManager::activate(std::string shop) {
  // A shop that is already active just reports its current status; no tasks are started and the
  // database is not read.
  if (auto running = status(shop)) co_return *running;
  auto readiness = co_await actor::persisted_readiness(shared_->pool, shop);
  if (!readiness) co_return platform::err(std::move(readiness).error());

  std::optional<ActiveSync> replaced;
  status::Status first;
  // Only records are made and tasks spawned here; nothing under the lock may throw.
  [&]() noexcept {
    std::lock_guard lock(mu_);
    // Checked again because the wait for readiness ran without the lock: another activate for this
    // shop may have finished meanwhile, and a second pair of tasks must not be spawned.
    if (active_ && active_->shop_id == shop) {
      first = active_->emitter->snapshot();
      return;
    }
    auto emitter = status::Emitter::create(sink_, shop, options_.clocks);
    // Done before the spawns, since both tasks share this emitter and the snapshot below becomes
    // the caller's answer.
    emitter->start_at(*readiness);
    auto [commands_tx, commands_rx] = platform::rt::unbounded_channel<actor::Cmd>();
    auto [shutdown_tx, shutdown_rx] = platform::rt::watch_channel<bool>(false);
    auto wake = std::make_shared<platform::rt::Notify>();

    platform::rt::spawn_detached(options_.actor(ActorStart{shop, shared_, emitter, std::move(commands_rx),
                                                           shutdown_rx, options_.clocks}));
    // The link gets its own copy of the command sender, so this must come before the original is
    // moved into active_ below.
    platform::rt::spawn_detached(options_.link(
        LinkStart{realtime_url_, shop, "", shared_, emitter, commands_tx, shutdown_rx, wake, options_.clocks}));

    first = emitter->snapshot();
    replaced = std::exchange(
        active_, ActiveSync{shop, std::move(commands_tx), std::move(shutdown_tx), std::move(emitter), std::move(wake)});
  }();
  // The previous shop's record goes here, outside the lock: its tasks stop on their own.
  replaced.reset();
  co_return first;
}

void SyncManager::deactivate() {
  take_active();
  shared_->auth.set(std::nullopt);
}

// The shop check and the send share one lock, so the record cannot be swapped in between. False
// means either that the shop is not active or that the channel did not take the command.
bool SyncManager::send(std::string_view shop, actor::Cmd cmd) {
  std::optional<actor::Cmd> refused;  // a refused command is dropped after the lock
  bool sent = [&]() noexcept {
    std::lock_guard lock(mu_);
    if (!active_ || active_->shop_id != shop) {
      refused.emplace(std::move(cmd));
      return false;
    }
    return active_->commands.send(std::move(cmd));
  }();
  return sent;
}

std::optional<status::Status> SyncManager::status(std::string_view shop) const {
  return [&]() noexcept -> std::optional<status::Status> {
    std::lock_guard lock(mu_);
    if (!active_ || active_->shop_id != shop) return std::nullopt;
    return active_->emitter->snapshot();
  }();
}

void SyncManager::catch_up(std::string_view shop) {
  // send locks mu_ itself, so it has to run before the lock below is taken. The active shop may
  // change between the two, hence the second check.
  send(shop, actor::CatchUp{});
  [&]() noexcept {
    std::lock_guard lock(mu_);
    if (active_ && active_->shop_id == shop) active_->wake->notify_one();
  }();
}

Task<SyncResult<std::vector<conflicts::ConflictRow>>> SyncManager::list_conflicts(std::string shop) const {
  // This copy lives in the coroutine frame and keeps the pool alive if the manager is destroyed
  // during the wait. The shop need not be active, as the list comes straight from the database.
  auto shared = shared_;
  co_return co_await conflicts::list(shared->pool, std::move(shop));
}

Task<platform::Result<void, ResolveError>> SyncManager::resolve_conflict(std::string shop, std::int64_t id,
                                                                        bool keep_mine) {
  auto [reply_tx, reply_rx] = platform::rt::oneshot<SyncResult<void>>();
  if (!send(shop, actor::ResolveConflict{id, keep_mine, std::move(reply_tx)})) {
    co_return platform::err(ResolveError{ResolveError::Kind::NotSyncing, std::move(shop), {}});
  }
  // Empty when the reply sender was dropped unanswered, which is reported as Stopped; an answer
  // that holds an error is reported as Failed.
  auto answer = co_await reply_rx.recv();
  if (!answer) co_return platform::err(ResolveError{ResolveError::Kind::Stopped, std::move(shop), {}});
  if (!*answer) co_return platform::err(ResolveError{ResolveError::Kind::Failed, std::move(shop), answer->error()});
  co_return platform::Result<void, ResolveError>{};
}

}  // namespace kavdron_sync_core
