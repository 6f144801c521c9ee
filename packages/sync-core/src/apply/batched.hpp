#pragma once
// The row writers for callers that apply many events of a table in one transaction: the
// table's queued local writes are read once (inside that transaction, whose write lock
// keeps them as read) instead of once per event.
#include <cstdint>
#include <string_view>
#include <vector>

#include "apply/statements.hpp"
#include "kavdron_sync_core/types.hpp"

namespace kavdron_sync_core::apply {

SyncResult<std::int64_t> upsert_rows(platform::sqlite::Connection& db, std::string_view table,
                                     const std::vector<nlohmann::json>& rows, const columns::TableColumns& cols,
                                     const PendingWrites& pending);
SyncResult<bool> apply_event(platform::sqlite::Connection& db, const columns::TableColumns& cols,
                             const types::SyncEvent& event, const PendingWrites& pending);

// Reads each table's queued writes on first use.
class PendingByTable {
 public:
  SyncResult<const PendingWrites*> get(platform::sqlite::Connection& db, const std::string& table);

 private:
  std::map<std::string, PendingWrites, std::less<>> tables_;
};

}  // namespace kavdron_sync_core::apply
