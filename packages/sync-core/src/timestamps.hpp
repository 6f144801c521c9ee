#pragma once
// Space-separated UTC timestamps from the server, rewritten into the ISO form
// ("YYYY-MM-DDTHH:MM:SS.mmmZ") that local tables use.
#include <optional>
#include <string>
#include <string_view>

#include "kavdron_sync_core/error.hpp"

namespace platform::sqlite {
class Connection;
}

namespace kavdron_sync_core::timestamps {

// The ISO form of a space-separated UTC timestamp, or nothing when `text` is not one.
std::optional<std::string> normalize(std::string_view text);

// Rewrites space-separated timestamps in every "*_at" column of the page's tables.
SyncResult<void> repair(platform::sqlite::Connection& db);

}  // namespace kavdron_sync_core::timestamps
