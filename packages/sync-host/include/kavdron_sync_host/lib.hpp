#pragma once
// The local database host: the active user's database and the sync slot.
#include <filesystem>
#include <memory>
#include <string>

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

 private:
  db::LocalDb db_;
  SyncSlot sync_;
  platform::rt::AsyncMutex switch_lock_;
};

}  // namespace kavdron_sync_host
