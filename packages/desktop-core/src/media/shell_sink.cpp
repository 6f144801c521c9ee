#include "kavdron_desktop_core/media/shell_sink.hpp"

#include <nlohmann/json.hpp>

namespace kavdron_desktop_core::media {

// Plain json objects keep their keys sorted, which is the payloads' order.
void ShellSink::cached(const std::string& key, const std::string& local_url) {
  app_.emit("media-cached", platform::shell::JsonText(nlohmann::json{{"key", key}, {"localUrl", local_url}}));
}

void ShellSink::failed(const std::string& key, const std::string& error) {
  app_.emit("media-cache-error", platform::shell::JsonText(nlohmann::json{{"error", error}, {"key", key}}));
}

}  // namespace kavdron_desktop_core::media
