#pragma once
// Download tiers: core tables first, then the catalogue, then history.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"

namespace kavdron_sync_core::tiers {

enum class Tier : std::uint8_t { Core = 0, Catalog = 1, History = 2 };

// "core", "catalog", "history".
std::string_view name(Tier t);

// The tier of each table by the configured lists; a name in both lists is core, a name
// in neither is history. Names compare exactly.
class TierMap {
 public:
  TierMap(const std::vector<std::string>& core, const std::vector<std::string>& catalog)
      : core_(core.begin(), core.end()), catalog_(catalog.begin(), catalog.end()) {}

  Tier tier(std::string_view table) const {
    if (core_.contains(table)) return Tier::Core;
    if (catalog_.contains(table)) return Tier::Catalog;
    return Tier::History;
  }

 private:
  std::set<std::string, std::less<>> core_;
  std::set<std::string, std::less<>> catalog_;
};

}  // namespace kavdron_sync_core::tiers

template <>
struct platform::json::Decode<kavdron_sync_core::tiers::Tier> {
  static platform::Result<kavdron_sync_core::tiers::Tier, std::string> read(const platform::json::Value& v);
};
