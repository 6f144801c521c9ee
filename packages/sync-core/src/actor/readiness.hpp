#pragma once
// The readiness a shop reached in an earlier run, as stored in its metadata.
#include <string_view>

#include "kavdron_sync_core/error.hpp"
#include "kavdron_sync_core/status.hpp"

namespace platform::sqlite {
class Connection;
}

namespace kavdron_sync_core::actor {

// The stored "readiness" when present and not empty, else full when "bootstrap_done" is "1".
SyncResult<status::Readiness> persisted_readiness(platform::sqlite::Connection& db, std::string_view shop);

}  // namespace kavdron_sync_core::actor
