#pragma once
// The records the media cache exchanges with the page, and how cached files are addressed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"

namespace kavdron_media_core {

// The component's one error type; `message` is the text the page or the log gets.
struct Error {
  std::string message;
  const std::string& display() const { return message; }
};

// The page's request for one image or video. Only a media type of exactly "video" is
// handled as a video; everything else is an image.
struct MediaRequest {
  std::string normalized_path;
  std::string variant;
  std::string media_type;
  std::optional<std::int64_t> version;
  std::optional<std::string> remote_url;

  // "{normalized_path}:{variant}", unescaped: the item's identity everywhere in the cache.
  std::string key() const;
  bool is_video() const { return media_type == "video"; }
};

struct MediaResponse {
  std::optional<std::string> local_path;
  std::optional<std::string> remote_url;
  std::string status;  // "hit", "miss", "stale", "failed"
};

// {"localPath":…,"remoteUrl":…,"status":…}
nlohmann::ordered_json to_json(const MediaResponse& r);
// A JSON array of responses, in order.
nlohmann::ordered_json to_json(const std::vector<MediaResponse>& list);

// How the web view addresses cached files.
struct UrlStyle {
  std::string base;
  // base (trailing "/" dropped) + "/" + the path relative to `root` (the whole path when it
  // is not below root), its leading "/" dropped, backslashes as "/", nothing percent-encoded.
  std::string to_url(const std::filesystem::path& root, const std::filesystem::path& local_path) const;
};

inline constexpr std::int64_t kDefaultImageLimit = 262144000;
inline constexpr std::int64_t kDefaultVideoLimit = 524288000;
inline constexpr std::int64_t kImageLimitFloor = 52428800;
inline constexpr std::int64_t kVideoLimitFloor = 104857600;

struct CacheLimits {
  std::int64_t image_limit_bytes = kDefaultImageLimit;
  std::int64_t video_limit_bytes = kDefaultVideoLimit;
  friend bool operator==(const CacheLimits&, const CacheLimits&) = default;
};
// Each limit raised to its floor when at or below it.
CacheLimits with_floors(CacheLimits limits);
nlohmann::ordered_json to_json(const CacheLimits& l);

// Figures over cached rows only.
struct CacheUsage {
  std::int64_t image_size_bytes = 0;
  std::int64_t video_size_bytes = 0;
  std::int64_t image_count = 0;
  std::int64_t video_count = 0;
  std::int64_t total_size_bytes = 0;
  std::optional<std::int64_t> oldest_accessed_at;
  std::optional<std::int64_t> newest_accessed_at;
};
nlohmann::ordered_json to_json(const CacheUsage& u);

struct CacheHealth {
  std::int64_t failed_entries = 0;
  std::int64_t corrupted_entries = 0;
  std::int64_t pending_entries = 0;
  std::string status;  // "healthy", "degraded", "critical"
};
// The grade for these counts.
std::string health_grade(std::int64_t failed, std::int64_t corrupted);
nlohmann::ordered_json to_json(const CacheHealth& h);

struct IntegrityReport {
  std::uint64_t checked = 0;
  std::uint64_t missing = 0;
  std::uint64_t corrupted = 0;
  std::uint64_t repaired = 0;
};
nlohmann::ordered_json to_json(const IntegrityReport& r);

}  // namespace kavdron_media_core

// Strict readers for the page's arguments.
template <>
struct platform::json::Decode<kavdron_media_core::MediaRequest> {
  static platform::Result<kavdron_media_core::MediaRequest, std::string> read(const platform::json::Value& v);
};
template <>
struct platform::json::Decode<kavdron_media_core::CacheLimits> {
  static platform::Result<kavdron_media_core::CacheLimits, std::string> read(const platform::json::Value& v);
};
