#pragma once
// How much of a shop's data is local.
#include <cstdint>
#include <string_view>

namespace kavdron_sync_core::status {

enum class Readiness : std::uint8_t { None = 0, Core = 1, Catalog = 2, Full = 3 };

// "core", "catalog", "full" exactly; every other text is none.
inline Readiness parse_readiness(std::string_view text) {
  if (text == "core") return Readiness::Core;
  if (text == "catalog") return Readiness::Catalog;
  if (text == "full") return Readiness::Full;
  return Readiness::None;
}

}  // namespace kavdron_sync_core::status
