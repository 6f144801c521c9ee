/*
 * Entry points for the media cache commands: each hands its arguments and the shared store to the
 * core function of the same name, and page() turns the outcome into the shell's answer. No caching
 * rule is decided here; the core does the work and words the errors, and this layer settles only
 * the form of the reply.
 */
#include "kavdron_desktop_core/commands/media.hpp"

#include "kavdron_media_core/commands.hpp"

namespace kavdron_desktop_core::commands::media {

namespace core = kavdron_media_core::commands;
using platform::shell::CommandResult;

namespace {
// The JSON value, or the error text as a JSON string.
Answer page(core::Answer work) {
  // The task is taken by value, so it lives in this coroutine's frame until it finishes. A
  // reference would dangle, since the callers below pass a temporary and return at once.
  auto r = co_await std::move(work);
  if (!r) co_return platform::shell::fail(r.error());
  co_return platform::shell::ok(platform::shell::JsonText(*r));
}
}  // namespace

// Not a coroutine itself: it calls the core straight away and returns the task from page(), so the
// task must not refer to this function's parameters after the return.
Answer resolve_media(MediaRequest req, std::shared_ptr<MediaStore> state) {
  return page(core::resolve_media(std::move(req), std::move(state)));
}
Answer resolve_media_many(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state) {
  return page(core::resolve_media_many(std::move(requests), std::move(state)));
}
Answer preload_media(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state) {
  return page(core::preload_media(std::move(requests), std::move(state)));
}
Answer get_cache_usage(std::shared_ptr<MediaStore> state) { return page(core::get_cache_usage(std::move(state))); }
Answer get_cache_health(std::shared_ptr<MediaStore> state) { return page(core::get_cache_health(std::move(state))); }
Answer get_cache_limits(std::shared_ptr<MediaStore> state) { return page(core::get_cache_limits(std::move(state))); }
Answer update_cache_limits(CacheLimits limits, std::shared_ptr<MediaStore> state) {
  return page(core::update_cache_limits(limits, std::move(state)));
}
Answer clear_image_cache(std::shared_ptr<MediaStore> state) { return page(core::clear_image_cache(std::move(state))); }
Answer clear_video_cache(std::shared_ptr<MediaStore> state) { return page(core::clear_video_cache(std::move(state))); }
Answer clear_cache(std::shared_ptr<MediaStore> state) { return page(core::clear_cache(std::move(state))); }
Answer cleanup_cache(std::shared_ptr<MediaStore> state) { return page(core::cleanup_cache(std::move(state))); }
Answer verify_cache_integrity(std::shared_ptr<MediaStore> state) {
  return page(core::verify_cache_integrity(std::move(state)));
}

}  // namespace kavdron_desktop_core::commands::media
