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

// Writes a list of events in the caller's transaction: each table described once, before
// the transaction, and its queued local writes read once, inside it.
class EventWriter {
 public:
  // Events named "REFRESH" carry no table and are not looked up.
  static SyncResult<EventWriter> describe(platform::sqlite::Connection& db, columns::Columns& columns,
                                          const std::vector<types::SyncEvent>& events);
  // False when nothing was written, or the event's table is not one of ours.
  SyncResult<bool> write(platform::sqlite::Connection& db, const types::SyncEvent& event);

 private:
  std::map<std::string, std::shared_ptr<const columns::TableColumns>, std::less<>> described_;
  std::map<std::string, PendingWrites, std::less<>> pending_;
};

}  // namespace kavdron_sync_core::apply
