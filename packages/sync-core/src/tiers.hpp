#pragma once
// Download tiers: core tables first, then the catalogue, then history.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"

namespace kavdron_sync_core::tiers {

enum class Tier : std::uint8_t { Core = 0, Catalog = 1, History = 2 };

// "core", "catalog", "history".
std::string_view name(Tier t);

}  // namespace kavdron_sync_core::tiers

template <>
struct platform::json::Decode<kavdron_sync_core::tiers::Tier> {
  static platform::Result<kavdron_sync_core::tiers::Tier, std::string> read(const platform::json::Value& v);
};
