#pragma once
// The media cache: product images and videos kept on disk under a SQLite index, within
// per-type byte limits, downloaded in the background.
//
//   auto store = co_await MediaStore::open(cache / "kavdron_media", data / "media_cache.db",
//                                          UrlStyle{"kavdron-media://localhost"}, sink);
//   (*store)->start();
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavdron_media_core/sink.hpp"
#include "kavdron_media_core/types.hpp"
#include "platform/core/result.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_media_core {

struct Shared;

struct StoreOptions {
  // Timers (cleanup, access flush), the retry back-off and the temp-file age read these.
  platform::rt::Clocks clocks = platform::rt::system_clocks();
  // The CDN client: connect 15 s, 30 s for the head and for each further piece of the body,
  // no limit on the whole transfer, at most 5 redirects (http and https only).
  platform::http::Options http = default_http_options();

  static platform::http::Options default_http_options();
};

class MediaStore {
 public:
  // Creates what is missing (root folder, database folder and file, schema), resets
  // interrupted downloads and loads the index. Runs on the shared runtime.
  static platform::rt::Task<platform::Result<std::shared_ptr<MediaStore>, Error>> open(
      std::filesystem::path root, std::filesystem::path db_path, UrlStyle url_style,
      std::shared_ptr<MediaSink> sink, StoreOptions options = {});

  // Starts the cleanup loop and the access-time flush, once; a second call does nothing.
  void start();

  platform::rt::Task<platform::Result<MediaResponse, Error>> resolve(MediaRequest request);
  // One after the other, in order; the first error ends the list.
  platform::rt::Task<platform::Result<std::vector<MediaResponse>, Error>> resolve_many(
      std::vector<MediaRequest> requests);
  platform::rt::Task<platform::Result<void, Error>> preload(std::vector<MediaRequest> requests);

  CacheLimits limits() const;
  platform::rt::Task<platform::Result<void, Error>> update_limits(CacheLimits limits);
  platform::rt::Task<platform::Result<CacheUsage, Error>> usage();
  // One access flush and one eviction pass.
  platform::rt::Task<void> cleanup();
  // Deletes the unpinned rows of the type ("image", "video", or both when none) and their files.
  platform::rt::Task<platform::Result<void, Error>> clear(std::optional<std::string> media_type);
  platform::rt::Task<platform::Result<IntegrityReport, Error>> verify_integrity();
  platform::rt::Task<platform::Result<CacheHealth, Error>> health();

  const std::shared_ptr<Shared>& shared() const { return shared_; }

  explicit MediaStore(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> started_{false};
};

}  // namespace kavdron_media_core
