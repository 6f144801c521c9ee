/*
 * Connects the media store to the page and the shell. Most commands start a store coroutine and
 * give it to page, which awaits it and shapes the reply; the limits and cleanup commands build
 * theirs directly. The scheme handler does not use the store object at all: it reads from the
 * media folder below the cache folder. The store commands need the object that open registers, so
 * open has to succeed before they can be served.
 */
#include "app/src/commands/media.hpp"

#include <type_traits>

#include "kavdron_desktop_core/media/events.hpp"
#include "kavdron_desktop_core/media/setup.hpp"
#include "kavdron_media_core/protocol.hpp"

namespace app_lib::commands::media {

using platform::shell::JsonText;

namespace {
// The store's answer as JSON, or its error text as a JSON string. `store` keeps the store
// alive while `work`, one of its member coroutines, runs.
template <class T>
Answer page([[maybe_unused]] std::shared_ptr<MediaStore> store,
            platform::rt::Task<platform::Result<T, kavdron_media_core::Error>> work) {
  auto r = co_await std::move(work);
  if (!r) co_return platform::shell::fail(r.error().display());
  // A void result has no value to convert, so the branch must be chosen at compile time; the page
  // then gets null.
  if constexpr (std::is_void_v<T>)
    co_return platform::shell::ok(nullptr);
  else
    co_return platform::shell::ok(JsonText(kavdron_media_core::to_json(*r)));
}
}  // namespace

// This function is no coroutine, so its own state ends on return and the copy given to page keeps
// the store alive. Do not move state in that call: arguments are evaluated in no fixed order, and
// the pointer could be empty before resolve is called on it.
Answer resolve_media(MediaRequest req, std::shared_ptr<MediaStore> state) { return page(state, state->resolve(std::move(req))); }
Answer resolve_media_many(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state) {
  return page(state, state->resolve_many(std::move(requests)));
}
Answer preload_media(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state) {
  return page(state, state->preload(std::move(requests)));
}
Answer get_cache_usage(std::shared_ptr<MediaStore> state) { return page(state, state->usage()); }
Answer get_cache_health(std::shared_ptr<MediaStore> state) { return page(state, state->health()); }
// Reading the limits awaits nothing; the function is a coroutine only to return the same Answer
// type as the others.
Answer get_cache_limits(std::shared_ptr<MediaStore> state) {
  co_return platform::shell::ok(JsonText(kavdron_media_core::to_json(state->limits())));
}
Answer update_cache_limits(CacheLimits limits, std::shared_ptr<MediaStore> state) {
  return page(state, state->update_limits(limits));
}
Answer clear_image_cache(std::shared_ptr<MediaStore> state) { return page(state, state->clear(std::string("image"))); }
Answer clear_video_cache(std::shared_ptr<MediaStore> state) { return page(state, state->clear(std::string("video"))); }
// The three clear commands share one store call; here none is passed in place of a kind.
Answer clear_cache(std::shared_ptr<MediaStore> state) { return page(state, state->clear(std::nullopt)); }
Answer cleanup_cache(std::shared_ptr<MediaStore> state) {
  // Here the command itself is the coroutine, so its state parameter lives in the frame and holds
  // the store until cleanup is done.
  co_await state->cleanup();
  co_return platform::shell::ok(nullptr);
}
Answer verify_cache_integrity(std::shared_ptr<MediaStore> state) { return page(state, state->verify_integrity()); }

platform::shell::SchemeResponse serve(const platform::shell::App& app, const platform::shell::SchemeRequest& request) {
  auto cache = app.cache_dir();
  auto r = cache ? kavdron_media_core::protocol::serve(kavdron_desktop_core::media::media_root(*cache), request.uri)
                 : kavdron_media_core::protocol::not_found();
  return platform::shell::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
}

platform::Result<void, std::string> open(const platform::shell::App& app, const std::filesystem::path& cache,
                                         const std::filesystem::path& data, kavdron_media_core::StoreOptions options) {
  // The sink keeps its own copy of app because events come long after open has returned.
  auto sink = std::make_shared<kavdron_desktop_core::media::EventSink>(
      [app](std::string_view event, const nlohmann::json& payload) { app.emit(event, JsonText(payload)); });
  auto store = kavdron_desktop_core::media::open_store(cache, data, std::move(sink), std::move(options));
  if (!store) return platform::err(std::move(store).error());
  // Reached only with an opened store; after a failure nothing is registered.
  app.manage(std::move(store).value());
  return {};
}

}  // namespace app_lib::commands::media
