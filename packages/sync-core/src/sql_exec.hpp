#pragma once
// One statement run to completion with its arguments bound in order.
#include <cstdint>
#include <string_view>

#include "apply/statements.hpp"
#include "kavdron_sync_core/error.hpp"

namespace platform::sqlite {
class Connection;
}

namespace kavdron_sync_core::sql {

// Gives the number of rows the statement changed.
SyncResult<std::int64_t> exec(platform::sqlite::Connection& db, std::string_view sql, const apply::Args& args = {});

}  // namespace kavdron_sync_core::sql
