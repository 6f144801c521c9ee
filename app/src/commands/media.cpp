#include "app/src/commands/media.hpp"

#include "kavdron_desktop_core/media/events.hpp"
#include "kavdron_desktop_core/media/setup.hpp"
#include "kavdron_media_core/commands.hpp"
#include "kavdron_media_core/protocol.hpp"

namespace app_lib::commands::media {

namespace body = kavdron_media_core::commands;
using platform::shell::JsonText;

namespace {
// The JSON value, or the error text as a JSON string.
Answer page(body::Answer work) {
  auto r = co_await std::move(work);
  if (!r) co_return platform::shell::fail(r.error());
  co_return platform::shell::ok(JsonText(*r));
}
}  // namespace

Answer resolve_media(MediaRequest req, std::shared_ptr<MediaStore> state) {
  return page(body::resolve_media(std::move(req), std::move(state)));
}
Answer resolve_media_many(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state) {
  return page(body::resolve_media_many(std::move(requests), std::move(state)));
}
Answer preload_media(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state) {
  return page(body::preload_media(std::move(requests), std::move(state)));
}
Answer get_cache_usage(std::shared_ptr<MediaStore> state) { return page(body::get_cache_usage(std::move(state))); }
Answer get_cache_health(std::shared_ptr<MediaStore> state) { return page(body::get_cache_health(std::move(state))); }
Answer get_cache_limits(std::shared_ptr<MediaStore> state) { return page(body::get_cache_limits(std::move(state))); }
Answer update_cache_limits(CacheLimits limits, std::shared_ptr<MediaStore> state) {
  return page(body::update_cache_limits(limits, std::move(state)));
}
Answer clear_image_cache(std::shared_ptr<MediaStore> state) { return page(body::clear_image_cache(std::move(state))); }
Answer clear_video_cache(std::shared_ptr<MediaStore> state) { return page(body::clear_video_cache(std::move(state))); }
Answer clear_cache(std::shared_ptr<MediaStore> state) { return page(body::clear_cache(std::move(state))); }
Answer cleanup_cache(std::shared_ptr<MediaStore> state) { return page(body::cleanup_cache(std::move(state))); }
Answer verify_cache_integrity(std::shared_ptr<MediaStore> state) {
  return page(body::verify_cache_integrity(std::move(state)));
}

platform::shell::SchemeResponse serve(const platform::shell::App& app, const platform::shell::SchemeRequest& request) {
  auto cache = app.cache_dir();
  auto r = cache ? kavdron_media_core::protocol::serve(kavdron_desktop_core::media::media_root(*cache), request.uri)
                 : kavdron_media_core::protocol::not_found();
  return platform::shell::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
}

platform::Result<void, std::string> open(const platform::shell::App& app, const std::filesystem::path& cache,
                                         const std::filesystem::path& data, kavdron_media_core::StoreOptions options) {
  auto sink = std::make_shared<kavdron_desktop_core::media::EventSink>(
      [app](std::string_view event, const nlohmann::json& payload) { app.emit(event, JsonText(payload)); });
  auto store = kavdron_desktop_core::media::open_store(cache, data, std::move(sink), std::move(options));
  if (!store) return platform::err(std::move(store).error());
  app.manage(std::move(store).value());
  return {};
}

}  // namespace app_lib::commands::media
