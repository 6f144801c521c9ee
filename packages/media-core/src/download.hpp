#pragma once
// Background downloads from the CDN into the cache: one per media key, at most 6 images and
// 2 videos at a time, each streamed to a temporary file within the type's byte limit.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kavdron_media_core/types.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"
#include "shared.hpp"

namespace kavdron_media_core::download {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/136.0.0.0 Safari/537.36";

// Lower-case hex SHA-256 of the key's bytes: the item's file name.
std::string identity(const std::string& key);

struct Paths {
  std::filesystem::path final_path;
  std::filesystem::path temp_path;
  std::string local_path;  // final_path as text
};
Paths paths_for(const std::filesystem::path& root, const MediaRequest& req);

// Starts a download of the request unless one for its key is queued or running. Returns at once.
void enqueue(std::shared_ptr<Shared> s, MediaRequest req);

platform::rt::Task<platform::Result<void, std::string>> attempt(std::shared_ptr<Shared> s, MediaRequest req);
// Streams the body to `temp`; answers the bytes written.
platform::rt::Task<platform::Result<std::int64_t, std::string>> fetch_to(std::shared_ptr<Shared> s, MediaRequest req,
                                                                         std::filesystem::path temp);

}  // namespace kavdron_media_core::download
