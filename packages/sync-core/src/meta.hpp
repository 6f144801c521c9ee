#pragma once
// Per-shop key/value metadata in sync_meta; values are text.
#include <optional>
#include <string>
#include <string_view>

#include "kavdron_sync_core/error.hpp"

namespace platform::sqlite {
class Connection;
}

namespace kavdron_sync_core::meta {

// `db` is a pooled connection (each call commits by itself) or the connection of an
// open transaction (the change commits or rolls back with it).
SyncResult<std::optional<std::string>> get(platform::sqlite::Connection& db, std::string_view shop,
                                           std::string_view key);
SyncResult<void> set(platform::sqlite::Connection& db, std::string_view shop, std::string_view key,
                     std::string_view value);
SyncResult<void> remove(platform::sqlite::Connection& db, std::string_view shop, std::string_view key);
// Removes every download-progress key ("bs_...") of the shop.
SyncResult<void> clear_bootstrap(platform::sqlite::Connection& db, std::string_view shop);

}  // namespace kavdron_sync_core::meta
