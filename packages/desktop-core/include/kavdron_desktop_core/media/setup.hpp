#pragma once
// The media part of the setup hook, apart from the window shell.
#include <filesystem>
#include <memory>
#include <string>

#include "kavdron_media_core/sink.hpp"
#include "kavdron_media_core/store.hpp"
#include "platform/core/result.hpp"

namespace kavdron_desktop_core::media {

inline constexpr std::string_view kUrlBase = "kavdron-media://localhost";

// The media root below the application cache folder.
std::filesystem::path media_root(const std::filesystem::path& cache);

// Opens the store at <cache>/kavdron_media with <data>/media_cache.db and the
// "kavdron-media://localhost" URLs, waiting for it on the calling thread (never a runtime
// worker), and starts its background tasks. The error is the text to log.
platform::Result<std::shared_ptr<kavdron_media_core::MediaStore>, std::string> open_store(
    const std::filesystem::path& cache, const std::filesystem::path& data,
    std::shared_ptr<kavdron_media_core::MediaSink> sink, kavdron_media_core::StoreOptions options = {});

}  // namespace kavdron_desktop_core::media
