#include "kavdron_desktop_core/media/setup.hpp"

#include "kavdron_desktop_core/media/shell_sink.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_desktop_core::media {

platform::Result<void, std::string> open_media(const platform::shell::App& app, const std::filesystem::path& cache,
                                               const std::filesystem::path& data,
                                               kavdron_media_core::StoreOptions options) {
  auto sink = std::make_shared<ShellSink>(app);
  auto opening = kavdron_media_core::MediaStore::open(cache / "kavdron_media", data / "media_cache.db",
                                                      kavdron_media_core::UrlStyle{std::string(kUrlBase)},
                                                      std::move(sink), std::move(options));
  auto store = platform::rt::block_on(std::move(opening));
  if (!store) return platform::err(store.error().display());
  (*store)->start();
  app.manage(std::move(store).value());
  return {};
}

}  // namespace kavdron_desktop_core::media
