#pragma once
// The sync engine of one database file: the parts every shop uses, and at most one
// running shop with its actor, realtime link and changed-table flush.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavdron_sync_core/actor/cmd.hpp"
#include "kavdron_sync_core/api.hpp"
#include "kavdron_sync_core/auth.hpp"
#include "kavdron_sync_core/columns.hpp"
#include "kavdron_sync_core/conflicts.hpp"
#include "kavdron_sync_core/error.hpp"
#include "kavdron_sync_core/status.hpp"
#include "kavdron_sync_core/tiers.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/notify.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/watch.hpp"
#include "platform/sqlite/pool.hpp"

namespace kavdron_sync_core {

struct SyncManagerConfig {
  std::string api_base_url;
  std::vector<std::string> core_tables;
  std::vector<std::string> catalog_tables;
  // When absent, realtime::url_for of api_base_url.
  std::optional<std::string> realtime_url;
};

// The engine parts shared by the manager and the running shop's tasks.
struct SyncShared {
  SyncShared(const SyncManagerConfig& config, std::shared_ptr<platform::sqlite::Pool> pool, api::ApiOptions api_options,
             auth::AuthOptions auth_options);

  api::Api api;
  std::shared_ptr<platform::sqlite::Pool> pool;
  auth::Auth auth;
  tiers::TierMap tiers;
  std::shared_ptr<columns::Columns> columns = std::make_shared<columns::Columns>();
};

// What a shop's actor starts with. The task ends once `shutdown` changes or loses its
// sender, or the queue loses every sender.
struct ActorStart {
  std::string shop_id;
  std::shared_ptr<SyncShared> shared;
  std::shared_ptr<status::Emitter> emitter;
  platform::rt::Receiver<actor::Cmd> commands;
  platform::rt::WatchReceiver<bool> shutdown;
  platform::rt::Clocks clocks;
};

// What a shop's realtime link starts with; it ends as the actor does on `shutdown`.
struct LinkStart {
  std::string url;
  std::string shop_id;
  std::string last_lsn;  // empty at activation
  std::shared_ptr<SyncShared> shared;
  std::shared_ptr<status::Emitter> emitter;
  platform::rt::Sender<actor::Cmd> commands;
  platform::rt::WatchReceiver<bool> shutdown;
  std::shared_ptr<platform::rt::Notify> wake;
  platform::rt::Clocks clocks;
};

using ActorTask = std::function<platform::rt::Task<void>(ActorStart)>;
using LinkTask = std::function<platform::rt::Task<void>(LinkStart)>;

// The shop's actor: first download, catch-up, upload and the page's commands.
platform::rt::Task<void> run_actor(ActorStart start);
// A stand-in actor that takes commands and answers none (so a conflict resolution reports
// the sync stopped), and, until the link is built, a link that only waits for the stop.
platform::rt::Task<void> idle_actor(ActorStart start);
platform::rt::Task<void> idle_link(LinkStart start);
// The realtime WebSocket link with its standard timings (realtime/link.hpp makes others).
platform::rt::Task<void> realtime_link(LinkStart start);

// How the engine runs, beyond what the page configures.
struct SyncEngineOptions {
  platform::rt::Clocks clocks = platform::rt::system_clocks();
  std::chrono::milliseconds token_wait = auth::kTokenWait;
  api::ApiOptions api;
  ActorTask actor = run_actor;
  LinkTask link = realtime_link;
};

// The running shop.
struct ActiveSync {
  std::string shop_id;
  platform::rt::Sender<actor::Cmd> commands;
  platform::rt::WatchSender<bool> shutdown;  // never written: dropping it stops the tasks
  std::shared_ptr<status::Emitter> emitter;
  std::shared_ptr<platform::rt::Notify> wake;
};

// Why a conflict was not resolved.
struct ResolveError {
  enum class Kind { NotSyncing, Stopped, Failed };
  Kind kind = Kind::Failed;
  std::string shop;
  SyncError error;  // Failed: the actor's answer

  // "shop {} is not syncing", "sync stopped before resolving", or the actor's error text.
  std::string display() const;
};

class SyncManager {
 public:
  // Ensures the engine's tables (its error is returned) and repairs timestamps (a failure
  // only warns), then builds the shared parts. No shop runs yet.
  static platform::rt::Task<SyncResult<std::shared_ptr<SyncManager>>> create(
      SyncManagerConfig config, std::shared_ptr<platform::sqlite::Pool> pool, std::shared_ptr<status::EventSink> sink,
      SyncEngineOptions options = {});

  SyncManager(SyncManagerConfig config, std::shared_ptr<platform::sqlite::Pool> pool,
              std::shared_ptr<status::EventSink> sink, SyncEngineOptions options);
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;
  // Stops the running shop, as deactivate does, but leaves the token alone.
  ~SyncManager();

  // The shop's status: its live one when it already runs; otherwise the stored readiness
  // is read and the shop's tasks replace those of any other shop.
  platform::rt::Task<SyncResult<status::Status>> activate(std::string shop);
  // Stops the running shop, if any, and forgets the access token.
  void deactivate();
  // Queues `cmd` for `shop`'s actor: false when that shop does not run or its actor ended.
  bool send(std::string_view shop, actor::Cmd cmd);
  std::optional<status::Status> status(std::string_view shop) const;
  // Asks for a catch-up and wakes the shop's realtime link.
  void catch_up(std::string_view shop);
  // The shop's conflict rows, running or not, in ascending outbox id order.
  platform::rt::Task<SyncResult<std::vector<conflicts::ConflictRow>>> list_conflicts(std::string shop) const;
  platform::rt::Task<platform::Result<void, ResolveError>> resolve_conflict(std::string shop, std::int64_t id,
                                                                           bool keep_mine);

  const std::string& realtime_url() const { return realtime_url_; }
  const std::shared_ptr<SyncShared>& shared() const { return shared_; }
  auth::Auth& auth() const { return shared_->auth; }
  const std::shared_ptr<status::EventSink>& sink() const { return sink_; }

 private:
  std::optional<ActiveSync> take_active() noexcept;

  const std::string realtime_url_;
  const std::shared_ptr<SyncShared> shared_;
  const std::shared_ptr<status::EventSink> sink_;
  const SyncEngineOptions options_;
  mutable std::mutex mu_;
  std::optional<ActiveSync> active_;
};

}  // namespace kavdron_sync_core
