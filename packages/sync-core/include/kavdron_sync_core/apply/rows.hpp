#pragma once
// Writing server rows and change events into the shop's local tables. Every writer runs
// inside the caller's transaction on the caller's connection; nothing here commits.
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/columns.hpp"
#include "kavdron_sync_core/error.hpp"
#include "kavdron_sync_core/types.hpp"

namespace platform::sqlite {
class Connection;
}

namespace kavdron_sync_core::apply {

// Writes server rows into `table`: only its known columns, never over a newer stored
// version, with queued local edits kept on top; a row the database refuses for a
// constraint is parked in sync_rejects. Gives the number of rows inserted or updated.
SyncResult<std::int64_t> upsert_rows(platform::sqlite::Connection& db, std::string_view table,
                                     const std::vector<nlohmann::json>& rows, const columns::TableColumns& cols);

// Parks one refused server row (as received) with the database's message.
SyncResult<void> reject(platform::sqlite::Connection& db, std::string_view table, std::string_view row_id,
                        std::string_view message, const nlohmann::json& server_row);

// Applies one change event to its table (described by `cols`); true when a row was
// written or deleted.
SyncResult<bool> apply_event(platform::sqlite::Connection& db, const columns::TableColumns& cols,
                             const types::SyncEvent& event);

// Writes the server's copy of a row back over the local one, whatever its version, with
// queued local upserts laid over it; a row with a queued local delete is left alone.
// True when a row was written.
SyncResult<bool> restore_row(platform::sqlite::Connection& db, std::string_view table,
                             const columns::TableColumns& cols, const nlohmann::json& server_row);

// Writes every parked row again, one transaction per table; rows refused again stay parked.
SyncResult<void> replay_rejects(platform::sqlite::Connection& db, columns::Columns& columns);

}  // namespace kavdron_sync_core::apply
