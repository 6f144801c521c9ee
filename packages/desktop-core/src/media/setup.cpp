/*
 * Opens the media store, starts it and hands it to the caller.
 */
#include "kavdron_desktop_core/media/setup.hpp"

#include "platform/runtime/runtime.hpp"

namespace kavdron_desktop_core::media {

std::filesystem::path media_root(const std::filesystem::path& cache) { return cache / "kavdron_media"; }

platform::Result<std::shared_ptr<kavdron_media_core::MediaStore>, std::string> open_store(
    const std::filesystem::path& cache, const std::filesystem::path& data,
    std::shared_ptr<kavdron_media_core::MediaSink> sink, kavdron_media_core::StoreOptions options) {
  // The media files go under the cache directory, while the database that goes with them sits
  // under the data directory.
  auto opening = kavdron_media_core::MediaStore::open(media_root(cache), data / "media_cache.db",
                                                      kavdron_media_core::UrlStyle{std::string(kUrlBase)},
                                                      std::move(sink), std::move(options));
  // Blocks the calling thread until opening ends; start runs only on a store that opened, and a
  // failure comes back as its display text.
  auto store = platform::rt::block_on(std::move(opening));
  if (!store) return platform::err(store.error().display());
  (*store)->start();
  return std::move(store).value();
}

}  // namespace kavdron_desktop_core::media
