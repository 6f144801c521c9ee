#pragma once
// Base addresses of the outside services the desktop commands reach. Each has
// a public default and can be moved through the environment (tests point them
// at 127.0.0.1).
#include <string>
#include <string_view>

namespace kavdron_desktop_core::commands::service_urls {

// Answers "/__down?bytes=N" with N bytes.
inline constexpr std::string_view kSpeedTestDefault = "https://speed.cloudflare.com";
inline constexpr std::string_view kSpeedTestEnv = "KAVDRON_SPEEDTEST_URL";

// The OpenCage geocoding API.
inline constexpr std::string_view kGeocoderDefault = "https://api.opencagedata.com";
inline constexpr std::string_view kGeocoderEnv = "KAVDRON_GEOCODER_URL";

// The environment's value when set and not empty, else the default; without trailing "/".
std::string speed_test();
std::string geocoder();

}  // namespace kavdron_desktop_core::commands::service_urls
