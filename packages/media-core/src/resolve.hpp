#pragma once
// Answering the page's media requests from the index, the database and the download manager.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cache_db.hpp"
#include "kavdron_media_core/types.hpp"
#include "platform/runtime/task.hpp"
#include "shared.hpp"

namespace kavdron_media_core::resolve {

MediaResponse response(std::optional<std::string> local_url, std::optional<std::string> remote_url, std::string status);

// Whether the file exists (following links) and is not empty: on the calling thread, and as
// a job on the blocking pool.
bool file_usable(const std::filesystem::path& path);
platform::rt::Task<bool> file_ok(std::filesystem::path path);

// Whether the row is inside its retry window: min(60 s × 2^(n−1), 3600 s) after its last failure.
bool in_backoff(const cache_db::rows::CacheRow& row, std::int64_t now_unix);

platform::rt::Task<platform::Result<MediaResponse, Error>> resolve(std::shared_ptr<Shared> s, MediaRequest req);

}  // namespace kavdron_media_core::resolve
