#pragma once
// The sync slot: the host's hold on the sync engine's manager for the active file, and
// the page's sync configuration.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_sync_core {
class SyncManager;
}

namespace kavdron_sync_host {

inline constexpr std::string_view kSyncNotConfigured = "sync not configured";

// The page's "config" of sync_configure (an object, or an array of the three in order).
struct SyncConfig {
  std::string api_base_url;
  std::vector<std::string> core_tables;
  std::vector<std::string> catalog_tables;
  bool operator==(const SyncConfig&) const = default;
};

struct SyncSlot {
  platform::rt::AsyncMutex mutex;
  // Guarded by `mutex`; empty until sync is configured for the active file.
  std::optional<std::shared_ptr<kavdron_sync_core::SyncManager>> manager;

  // The manager, shared with the caller, or "sync not configured". Waits while a
  // configuration holds the slot; the slot's lock is not kept.
  platform::rt::Task<platform::Result<std::shared_ptr<kavdron_sync_core::SyncManager>, std::string>> get();
};

}  // namespace kavdron_sync_host

template <>
struct platform::json::Decode<kavdron_sync_host::SyncConfig> {
  static platform::Result<kavdron_sync_host::SyncConfig, std::string> read(const platform::json::Value& v);
};
