#pragma once
// Database failures become SyncError::Db with the database layer's display text.
#include "kavdron_sync_core/error.hpp"
#include "platform/sqlite/error.hpp"

namespace kavdron_sync_core {

inline SyncError db_error(const platform::sqlite::Error& e) { return SyncError::db(e.display()); }

}  // namespace kavdron_sync_core
