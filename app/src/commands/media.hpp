#pragma once
// The media cache's commands, scheme handler and set-up, answered in the page's and the
// shell's terms. Each command reads the page's keys first and the store ("state") last.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kavdron_media_core/store.hpp"
#include "kavdron_media_core/types.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/scheme.hpp"

namespace app_lib::commands::media {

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

inline constexpr std::string_view kScheme = "kavdron-media";

// The kavdron-media handler: files below "kavdron_media" in the application cache folder,
// resolved anew for every request; 404 "Not Found" also when that folder cannot be resolved.
// Blocks on the file read, so the shell should call it off the UI thread.
platform::shell::SchemeResponse serve(const platform::shell::App& app, const platform::shell::SchemeRequest& request);

// The setup hook's media step: opens and starts the store with events to every window of
// `app`, then registers it (unless one is registered already). The error is the text to log.
platform::Result<void, std::string> open(const platform::shell::App& app, const std::filesystem::path& cache,
                                         const std::filesystem::path& data,
                                         kavdron_media_core::StoreOptions options = {});

}  // namespace app_lib::commands::media
