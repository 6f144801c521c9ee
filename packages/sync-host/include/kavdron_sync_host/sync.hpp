#pragma once
// The sync slot: the host's hold on the sync engine's manager for the active file.
#include <memory>
#include <optional>

#include "platform/runtime/mutex.hpp"

namespace kavdron_sync_core {
class SyncManager;
}

namespace kavdron_sync_host {

struct SyncSlot {
  platform::rt::AsyncMutex mutex;
  // Guarded by `mutex`; empty until sync is configured for the active file.
  std::optional<std::shared_ptr<kavdron_sync_core::SyncManager>> manager;
};

}  // namespace kavdron_sync_host
