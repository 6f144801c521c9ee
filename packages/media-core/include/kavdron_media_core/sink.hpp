#pragma once
// Where the media cache reports the outcome of each download. Called from any task, also
// from several at once.
#include <string>

namespace kavdron_media_core {

class MediaSink {
 public:
  virtual ~MediaSink() = default;
  virtual void cached(const std::string& key, const std::string& local_url) = 0;
  virtual void failed(const std::string& key, const std::string& error) = 0;
};

}  // namespace kavdron_media_core
