#pragma once
// The media cache's download outcomes as page events, handed to whatever delivers them to
// every window:
//   "media-cached"      {"key":…,"localUrl":…}
//   "media-cache-error" {"error":…,"key":…}
// Payload keys are in ascending order.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kavdron_media_core/sink.hpp"

namespace kavdron_desktop_core::media {

// Delivers one event; must not block and must not fail (a failure to deliver is dropped).
using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

class EventSink final : public kavdron_media_core::MediaSink {
 public:
  explicit EventSink(Emit emit) : emit_(std::move(emit)) {}
  void cached(const std::string& key, const std::string& local_url) override;
  void failed(const std::string& key, const std::string& error) override;

 private:
  Emit emit_;
};

}  // namespace kavdron_desktop_core::media
