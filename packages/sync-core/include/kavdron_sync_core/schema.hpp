#pragma once
// The engine's own tables in the shop database: outbox, turns, rejects, metadata.
#include "kavdron_sync_core/error.hpp"

namespace platform::sqlite {
class Connection;
}

namespace kavdron_sync_core::schema {

// Creates what is missing and adds the outbox columns of later versions; idempotent.
SyncResult<void> ensure(platform::sqlite::Connection& db);

}  // namespace kavdron_sync_core::schema
