#pragma once
#include <string>
#include <string_view>

namespace kavdron_sync_core::realtime {

// The realtime WebSocket URL of an API base: trailing "/" removed, "https://" becomes
// "wss://" and "http://" becomes "ws://" (exact prefixes), then "/v1/realtime/ws".
std::string url_for(std::string_view api_base_url);

}  // namespace kavdron_sync_core::realtime
