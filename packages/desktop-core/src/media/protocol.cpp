/*
 * Answers a scheme request from the media folder under the app's cache directory, or with
 * not-found when there is no such directory.
 */
#include "kavdron_desktop_core/media/protocol.hpp"

#include "kavdron_media_core/protocol.hpp"

namespace kavdron_desktop_core::media::protocol {

platform::shell::SchemeResponse serve(const platform::shell::App& app, const platform::shell::SchemeRequest& request) {
  auto cache = app.cache_dir();
  // This must name the same folder as media_root, where the store is opened.
  auto r = cache ? kavdron_media_core::protocol::serve(*cache / "kavdron_media", request.uri)
                 : kavdron_media_core::protocol::not_found();
  return platform::shell::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
}

}  // namespace kavdron_desktop_core::media::protocol
