#pragma once
// A shop's outbox figures shown in its status.
#include <cstdint>
#include <string_view>

#include "kavdron_sync_core/error.hpp"

namespace platform::sqlite {
class Connection;
}

namespace kavdron_sync_core::outbox {

struct Counts {
  std::int64_t pending = 0;    // 'pending' and 'syncing'
  std::int64_t conflicts = 0;  // 'conflict'
  bool operator==(const Counts&) const = default;
};

SyncResult<Counts> counts(platform::sqlite::Connection& db, std::string_view shop);

}  // namespace kavdron_sync_core::outbox
