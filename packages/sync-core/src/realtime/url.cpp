/*
 * Builds the realtime WebSocket address from an HTTP base; trailing slashes are dropped first so
 * that the joined path starts with exactly one.
 */
#include "kavdron_sync_core/realtime/url.hpp"

namespace kavdron_sync_core::realtime {

std::string url_for(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out;
  if (base.starts_with("https://")) {
    out = "wss://";
    out += base.substr(8);
  } else if (base.starts_with("http://")) {
    out = "ws://";
    out += base.substr(7);
  } else {
    // Any other scheme, or none, is kept as given.
    out = base;
  }
  out += "/v1/realtime/ws";
  return out;
}

}  // namespace kavdron_sync_core::realtime
