#pragma once
// How the server's answer for one pushed outbox row is recorded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavdron_sync_core/types.hpp"

namespace kavdron_sync_core::outbox {

struct ResultUpdate {
  std::string_view clause;                        // SET list for sync_outbox
  std::vector<std::optional<std::string>> values;  // its placeholders in order; absent binds NULL
  bool operator==(const ResultUpdate&) const = default;
};

// `attempt_count` is the row's count as read with the batch, before this push.
ResultUpdate result_update(const types::PushResult& result, std::int64_t attempt_count);

// The statement the clause goes into; the clause's values, then the row id, are bound.
std::string result_update_sql(std::string_view clause);

}  // namespace kavdron_sync_core::outbox
