#pragma once
// What the sync commands and the realtime link hand to a running shop's actor.
#include <cstdint>
#include <variant>
#include <vector>

#include "kavdron_sync_core/error.hpp"
#include "kavdron_sync_core/types.hpp"
#include "platform/runtime/oneshot.hpp"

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

}  // namespace kavdron_sync_core::actor
