#pragma once
// The bodies of the media commands. Each takes the registered store and its decoded
// arguments and answers the JSON result or the error text for the page.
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

Answer resolve_media(std::shared_ptr<MediaStore> state, MediaRequest req);
Answer resolve_media_many(std::shared_ptr<MediaStore> state, std::vector<MediaRequest> requests);
Answer preload_media(std::shared_ptr<MediaStore> state, std::vector<MediaRequest> requests);
Answer get_cache_usage(std::shared_ptr<MediaStore> state);
Answer get_cache_limits(std::shared_ptr<MediaStore> state);
Answer update_cache_limits(std::shared_ptr<MediaStore> state, CacheLimits limits);
Answer cleanup_cache(std::shared_ptr<MediaStore> state);
Answer clear_cache(std::shared_ptr<MediaStore> state);
Answer clear_image_cache(std::shared_ptr<MediaStore> state);
Answer clear_video_cache(std::shared_ptr<MediaStore> state);
Answer verify_cache_integrity(std::shared_ptr<MediaStore> state);
Answer get_cache_health(std::shared_ptr<MediaStore> state);

}  // namespace kavdron_media_core::commands
