#pragma once
// The local database host: the active user's database and the sync slot.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavdron_sync_core/conflicts.hpp"
#include "kavdron_sync_core/manager.hpp"
#include "kavdron_sync_core/status.hpp"
#include "kavdron_sync_core/types.hpp"
#include "kavdron_sync_host/db/mod.hpp"
#include "kavdron_sync_host/sync.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_sync_host {

class Host {
 public:
  // Opens the last active user's database (or the guest file) in `data_dir`. The error
  // is the pool error's display text.
  static platform::rt::Task<platform::Result<std::shared_ptr<Host>, std::string>> open(std::filesystem::path data_dir);

  Host(std::filesystem::path data_dir, db::LocalDb::Opened opened);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  db::LocalDb& db() { return db_; }
  const db::LocalDb& db() const { return db_; }
  SyncSlot& sync() { return sync_; }

  // Held from a switch's equality check to its swap, so overlapping switches cannot
  // interleave; sync configuration takes it too, so it never binds a file mid-switch.
  platform::rt::AsyncMutex& switch_lock() { return switch_lock_; }

  // Makes `user_id` the active user: false when it already is; otherwise stops sync for
  // the old file (empties the slot) and switches the file.
  platform::rt::Task<platform::Result<bool, std::string>> use_user(std::string user_id);

  // ---- sync (errors are the page's texts) ----

  // Builds the sync manager on the active file unless one is configured (then nothing
  // changes and the call succeeds).
  platform::rt::Task<platform::Result<void, std::string>> sync_configure(
      SyncConfig config, std::shared_ptr<kavdron_sync_core::status::EventSink> sink,
      kavdron_sync_core::SyncEngineOptions options = {});
  // An empty or absent token clears the held one.
  platform::rt::Task<platform::Result<void, std::string>> sync_set_auth(std::optional<std::string> access_token,
                                                                        std::optional<std::uint64_t> expires_at);
  platform::rt::Task<platform::Result<kavdron_sync_core::status::Status, std::string>> sync_activate(std::string shop);
  // Nothing for a shop that is not running.
  platform::rt::Task<platform::Result<std::optional<kavdron_sync_core::status::Status>, std::string>> sync_status(
      std::string shop);
  // These hand a command to the running shop's actor; one for another shop is dropped.
  platform::rt::Task<platform::Result<void, std::string>> sync_catch_up(std::string shop);
  platform::rt::Task<platform::Result<void, std::string>> sync_resync(std::string shop);
  platform::rt::Task<platform::Result<void, std::string>> sync_kick(std::string shop);
  platform::rt::Task<platform::Result<void, std::string>> sync_ingest(
      std::string shop, std::vector<kavdron_sync_core::types::SyncEvent> events);
  platform::rt::Task<platform::Result<std::vector<kavdron_sync_core::conflicts::ConflictView>, std::string>>
  sync_list_conflicts(std::string shop);
  platform::rt::Task<platform::Result<void, std::string>> sync_resolve_conflict(std::string shop, std::int64_t id,
                                                                                bool keep_mine);
  // Stops the running shop when sync is configured; nothing otherwise.
  platform::rt::Task<void> sync_deactivate();

 private:
  db::LocalDb db_;
  SyncSlot sync_;
  platform::rt::AsyncMutex switch_lock_;
};

}  // namespace kavdron_sync_host
