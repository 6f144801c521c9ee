#pragma once
// The media part of the setup hook.
#include <filesystem>
#include <string>

#include "kavdron_media_core/store.hpp"
#include "platform/core/result.hpp"
#include "platform/shell/app.hpp"

namespace kavdron_desktop_core::media {

inline constexpr std::string_view kUrlBase = "kavdron-media://localhost";

// Opens the store at <cache>/kavdron_media with <data>/media_cache.db, a ShellSink over `app`
// and the "kavdron-media://localhost" URLs, waiting for it on the calling thread (not a
// runtime worker); then starts its background tasks and registers it as shared state
// (unless a store is registered already). The error is the text to log.
platform::Result<void, std::string> open_media(const platform::shell::App& app, const std::filesystem::path& cache,
                                               const std::filesystem::path& data,
                                               kavdron_media_core::StoreOptions options = {});

}  // namespace kavdron_desktop_core::media
