#pragma once
// What the sync commands and the realtime link hand to a running shop's actor.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "kavdron_sync_core/error.hpp"
#include "kavdron_sync_core/types.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/watch.hpp"

namespace kavdron_sync_core::actor {

struct Ingest {
  std::vector<types::SyncEvent> events;
};
struct CatchUp {};
struct Resync {};
struct Kick {};
struct ResolveConflict {
  std::int64_t id = 0;
  bool keep_mine = false;
  // Dropped unanswered when the actor ends first.
  platform::rt::OneshotSender<SyncResult<void>> reply;
};

using Cmd = std::variant<Ingest, CatchUp, Resync, Kick, ResolveConflict>;

// The next command, or nothing once the shop stops: its shutdown watch changed or lost its
// sender, or the queue lost every sender. Awaited in place by the task that owns both ends.
platform::rt::Task<std::optional<Cmd>> next_or_stop(platform::rt::Receiver<Cmd>& commands,
                                                    platform::rt::WatchReceiver<bool>& shutdown);

}  // namespace kavdron_sync_core::actor
