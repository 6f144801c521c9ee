#pragma once
// reverse_geocode: the postal address of a coordinate, from the OpenCage
// geocoding API with the operator's key (Settings::geocoder_key).
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_desktop_core {
struct Settings;
}

namespace kavdron_desktop_core::commands::userlocation {

// The shortest decimal text that reads back as the same double, never with an exponent.
std::string format_coordinate(double v);

// "{base}/geocode/v1/json?q={lat},{lng}&key={key}", the key percent-encoded.
std::string geocode_url(std::string_view base, double lat, double lng, std::string_view key);

// The first result's formatted address, or "" when there is none. The key
// never appears in an error text.
platform::rt::Task<platform::Result<std::string, std::string>> lookup_address(std::string base, double lat, double lng,
                                                                              std::string key);

// reverse_geocode: lookup_address at the configured geocoder with the configured key; without a
// key, the text the settings give for its absence.
platform::rt::Task<platform::Result<std::string, std::string>> reverse_geocode(std::shared_ptr<const Settings> settings,
                                                                               double lat, double lng);

}  // namespace kavdron_desktop_core::commands::userlocation
