/*
 * Reads the environment afresh on each call, so a changed variable takes effect at the next one.
 */
#include "commands/service_urls.hpp"

#include <cstdlib>

namespace kavdron_desktop_core::commands::service_urls {

namespace {

std::string resolve(std::string_view env, std::string_view fallback) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  std::string name(env);
  const char* v = std::getenv(name.c_str());
  std::string base = v && *v ? std::string(v) : std::string(fallback);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string speed_test() { return resolve(kSpeedTestEnv, kSpeedTestDefault); }
std::string geocoder() { return resolve(kGeocoderEnv, kGeocoderDefault); }

}  // namespace kavdron_desktop_core::commands::service_urls
