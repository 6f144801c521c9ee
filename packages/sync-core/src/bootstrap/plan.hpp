#pragma once
// The first-download plan of a shop, kept as JSON text under "bs_plan".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavdron_sync_core/tiers.hpp"
#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"

namespace kavdron_sync_core::bootstrap {

struct PlanTable {
  std::string name;
  tiers::Tier tier = tiers::Tier::Core;
  std::optional<std::uint64_t> rows;  // announced row count
  bool operator==(const PlanTable&) const = default;
};

struct Plan {
  std::string lsn;
  std::vector<PlanTable> tables;
  bool topup = false;

  // Compact JSON, keys lsn, tables (name, tier, rows; unknown rows as null), topup.
  std::string to_text() const;
  // Names of the tables of tier `t` or an earlier tier, in plan order.
  std::vector<std::string> tables_up_to(tiers::Tier t) const;

  bool operator==(const Plan&) const = default;
};

}  // namespace kavdron_sync_core::bootstrap

template <>
struct platform::json::Decode<kavdron_sync_core::bootstrap::PlanTable> {
  static platform::Result<kavdron_sync_core::bootstrap::PlanTable, std::string> read(const platform::json::Value& v);
};
template <>
struct platform::json::Decode<kavdron_sync_core::bootstrap::Plan> {
  static platform::Result<kavdron_sync_core::bootstrap::Plan, std::string> read(const platform::json::Value& v);
};
