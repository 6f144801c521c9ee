#include "kavdron_desktop_core/media/events.hpp"

namespace kavdron_desktop_core::media {

// Plain json objects keep their keys sorted, which is the payloads' order.
void EventSink::cached(const std::string& key, const std::string& local_url) {
  emit_("media-cached", nlohmann::json{{"key", key}, {"localUrl", local_url}});
}

void EventSink::failed(const std::string& key, const std::string& error) {
  emit_("media-cache-error", nlohmann::json{{"error", error}, {"key", key}});
}

}  // namespace kavdron_desktop_core::media
