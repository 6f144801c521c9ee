#pragma once
// The bodies of the media commands. Each takes its decoded arguments and the registered
// store, in the order the command reads them, and answers the JSON result or the error
// text for the page.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_media_core/store.hpp"
#include "kavdron_media_core/types.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_media_core::commands {

using Answer = platform::rt::Task<platform::Result<nlohmann::ordered_json, std::string>>;

Answer resolve_media(MediaRequest req, std::shared_ptr<MediaStore> state);
Answer resolve_media_many(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state);
Answer preload_media(std::vector<MediaRequest> requests, std::shared_ptr<MediaStore> state);
Answer get_cache_usage(std::shared_ptr<MediaStore> state);
Answer get_cache_limits(std::shared_ptr<MediaStore> state);
Answer update_cache_limits(CacheLimits limits, std::shared_ptr<MediaStore> state);
Answer cleanup_cache(std::shared_ptr<MediaStore> state);
Answer clear_cache(std::shared_ptr<MediaStore> state);
Answer clear_image_cache(std::shared_ptr<MediaStore> state);
Answer clear_video_cache(std::shared_ptr<MediaStore> state);
Answer verify_cache_integrity(std::shared_ptr<MediaStore> state);
Answer get_cache_health(std::shared_ptr<MediaStore> state);

}  // namespace kavdron_media_core::commands
