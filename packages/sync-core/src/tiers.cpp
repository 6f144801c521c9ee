/*
 * Converts download tiers to their names and decodes them from JSON.
 */
#include "kavdron_sync_core/tiers.hpp"

namespace kavdron_sync_core::tiers {

std::string_view name(Tier t) {
  switch (t) {
    case Tier::Core: return "core";
    case Tier::Catalog: return "catalog";
    case Tier::History: return "history";
  }
  return "history";
}

}  // namespace kavdron_sync_core::tiers

platform::Result<kavdron_sync_core::tiers::Tier, std::string> platform::json::Decode<kavdron_sync_core::tiers::Tier>::read(
    const platform::json::Value& v) {
  using kavdron_sync_core::tiers::Tier;
  // These strings must match those in name, or a tier written with it would not read back as the
  // same value.
  return platform::json::read_enum<Tier>(v, "Tier",
                                         {{"core", Tier::Core}, {"catalog", Tier::Catalog}, {"history", Tier::History}});
}
