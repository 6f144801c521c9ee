#pragma once
// The media cache's download outcomes as page events to every window:
//   "media-cached"      {"key":…,"localUrl":…}
//   "media-cache-error" {"error":…,"key":…}
#include <string>

#include "kavdron_media_core/sink.hpp"
#include "platform/shell/app.hpp"

namespace kavdron_desktop_core::media {

class ShellSink final : public kavdron_media_core::MediaSink {
 public:
  explicit ShellSink(platform::shell::App app) : app_(std::move(app)) {}
  void cached(const std::string& key, const std::string& local_url) override;
  void failed(const std::string& key, const std::string& error) override;

 private:
  platform::shell::App app_;
};

}  // namespace kavdron_desktop_core::media
