#pragma once
// The media commands as the dispatcher calls them: the arguments in reading order (the
// page's keys, then the shared store "state"), answered in the page's terms.
#include <memory>
#include <vector>

#include "kavdron_media_core/store.hpp"
#include "kavdron_media_core/types.hpp"
#include "platform/runtime/task.hpp"
#include "platform/shell/invoke.hpp"

namespace kavdron_desktop_core::commands::media {

using kavdron_media_core::CacheLimits;
using kavdron_media_core::MediaRequest;
using kavdron_media_core::MediaStore;
using Answer = platform::rt::Task<platform::shell::CommandResult>;

Answer resolve_media(MediaRequest req, std::shared_ptr<MediaStore> state);
Answer resolve_media_many(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state);
Answer preload_media(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state);
Answer get_cache_usage(std::shared_ptr<MediaStore> state);
Answer get_cache_health(std::shared_ptr<MediaStore> state);
Answer get_cache_limits(std::shared_ptr<MediaStore> state);
Answer update_cache_limits(CacheLimits limits, std::shared_ptr<MediaStore> state);
Answer clear_image_cache(std::shared_ptr<MediaStore> state);
Answer clear_video_cache(std::shared_ptr<MediaStore> state);
Answer clear_cache(std::shared_ptr<MediaStore> state);
Answer cleanup_cache(std::shared_ptr<MediaStore> state);
Answer verify_cache_integrity(std::shared_ptr<MediaStore> state);

}  // namespace kavdron_desktop_core::commands::media
