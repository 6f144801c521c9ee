/*
 * Puts the media store's operations behind coroutines whose answers share one form: JSON on
 * success, the error's display text on failure. Each command takes the store as a shared pointer
 * by value, so the coroutine frame keeps it alive while suspended. Operations that yield a value
 * convert it with to_json or list_json, and those that yield only success or an error pass through
 * done, which turns success into JSON null.
 */
#include "kavdron_media_core/commands.hpp"

namespace kavdron_media_core::commands {

using platform::err;

namespace {
template <class T>
nlohmann::ordered_json list_json(const std::vector<T>& items) {
  // Starting from array() makes an empty list come out as [] and not as null.
  auto j = nlohmann::ordered_json::array();
  for (const auto& i : items) j.push_back(to_json(i));
  return j;
}

Answer done(platform::Result<void, Error> r) {
  if (!r) co_return err(r.error().display());
  co_return nlohmann::ordered_json(nullptr);
}
}  // namespace

Answer resolve_media(MediaRequest req, std::shared_ptr<MediaStore> state) {
  auto r = co_await state->resolve(std::move(req));
  if (!r) co_return err(r.error().display());
  co_return to_json(*r);
}

Answer resolve_media_many(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state) {
  auto r = co_await state->resolve_many(std::move(requests));
  if (!r) co_return err(r.error().display());
  co_return list_json(*r);
}

Answer preload_media(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state) {
  co_return co_await done(co_await state->preload(std::move(requests)));
}

Answer get_cache_usage(std::shared_ptr<MediaStore> state) {
  auto r = co_await state->usage();
  if (!r) co_return err(r.error().display());
  co_return to_json(*r);
}

// Reads the limits directly, with nothing to await and no error to pass on.
Answer get_cache_limits(std::shared_ptr<MediaStore> state) { co_return to_json(state->limits()); }

Answer update_cache_limits(CacheLimits limits, std::shared_ptr<MediaStore> state) {
  co_return co_await done(co_await state->update_limits(limits));
}

Answer cleanup_cache(std::shared_ptr<MediaStore> state) {
  // cleanup() hands back no result to test, so the answer is null whatever it did.
  co_await state->cleanup();
  co_return nlohmann::ordered_json(nullptr);
}

Answer clear_cache(std::shared_ptr<MediaStore> state) { co_return co_await done(co_await state->clear(std::nullopt)); }

Answer clear_image_cache(std::shared_ptr<MediaStore> state) {
  co_return co_await done(co_await state->clear(std::string("image")));
}

Answer clear_video_cache(std::shared_ptr<MediaStore> state) {
  co_return co_await done(co_await state->clear(std::string("video")));
}

Answer verify_cache_integrity(std::shared_ptr<MediaStore> state) {
  auto r = co_await state->verify_integrity();
  if (!r) co_return err(r.error().display());
  co_return to_json(*r);
}

Answer get_cache_health(std::shared_ptr<MediaStore> state) {
  auto r = co_await state->health();
  if (!r) co_return err(r.error().display());
  co_return to_json(*r);
}

}  // namespace kavdron_media_core::commands
