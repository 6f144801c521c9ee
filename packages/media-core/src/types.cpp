/*
 * Holds the rules for cache keys, local URLs, limit floors and health grades, and converts the
 * store's value types to and from JSON. Nothing here keeps state or touches the disk; paths are
 * compared as text. The writers use ordered_json, so members come out in the order they are
 * assigned. Only requests and limits are also read back, by the two Decode functions at the end.
 */
#include "kavdron_media_core/types.hpp"

#include <fmt/format.h>

#include "platform/core/text.hpp"

namespace kavdron_media_core {

// Type and version stay out of the key, so a new version meets the existing entry. Path
// "products/a.webp" with variant "v" gives "products/a.webp:v".
std::string MediaRequest::key() const { return fmt::format("{}:{}", normalized_path, variant); }

namespace {
template <class J, class T>
void put_optional(J& j, const char* key, const std::optional<T>& v) {
  // An absent value is written as null, so the member is present either way.
  if (v) j[key] = *v;
  else j[key] = nullptr;
}

// Whether `root` is a prefix of `p` by whole components.
bool under(const std::filesystem::path& root, const std::filesystem::path& p) {
  // Comparing components keeps "/cache/media2" from counting as under "/cache/media". A path equal
  // to root does count.
  auto r = root.begin();
  auto i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing "/" on root
    if (i == p.end() || *i != *r) return false;
  }
  return true;
}
}  // namespace

nlohmann::ordered_json to_json(const MediaResponse& r) {
  nlohmann::ordered_json j;
  put_optional(j, "localPath", r.local_path);
  put_optional(j, "remoteUrl", r.remote_url);
  j["status"] = r.status;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<MediaResponse>& list) {
  // Starting from array() makes an empty list "[]"; a default-constructed value would be null.
  auto j = nlohmann::ordered_json::array();
  for (const auto& r : list) j.push_back(to_json(r));
  return j;
}

std::string UrlStyle::to_url(const std::filesystem::path& root, const std::filesystem::path& local_path) const {
  std::filesystem::path rel = local_path;
  // With root "/c", "/c/images/ab/x.webp" becomes "images/ab/x.webp" and is joined to the base by
  // one slash. A path outside root is kept whole, less its leading slashes.
  if (under(root, local_path)) rel = local_path.lexically_relative(root);
  std::string text = platform::text::lossy_utf8(rel.native());
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string_view b = base;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  std::string_view t = text;
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  // The root relative to itself is ".", which would otherwise end up in the URL.
  if (t == ".") t = {};
  return fmt::format("{}/{}", b, t);
}

CacheLimits with_floors(CacheLimits l) {
  // Zero or any other value up to the floor becomes the floor; larger values pass unchanged, with
  // no upper bound.
  if (l.image_limit_bytes <= kImageLimitFloor) l.image_limit_bytes = kImageLimitFloor;
  if (l.video_limit_bytes <= kVideoLimitFloor) l.video_limit_bytes = kVideoLimitFloor;
  return l;
}

nlohmann::ordered_json to_json(const CacheLimits& l) {
  nlohmann::ordered_json j;
  j["imageLimitBytes"] = l.image_limit_bytes;
  j["videoLimitBytes"] = l.video_limit_bytes;
  return j;
}

nlohmann::ordered_json to_json(const CacheUsage& u) {
  nlohmann::ordered_json j;
  j["imageSizeBytes"] = u.image_size_bytes;
  j["videoSizeBytes"] = u.video_size_bytes;
  j["imageCount"] = u.image_count;
  j["videoCount"] = u.video_count;
  j["totalSizeBytes"] = u.total_size_bytes;
  put_optional(j, "oldestAccessedAt", u.oldest_accessed_at);
  put_optional(j, "newestAccessedAt", u.newest_accessed_at);
  return j;
}

std::string health_grade(std::int64_t failed, std::int64_t corrupted) {
  // The worst grade is tested first. Up to 5 failed and none corrupted is healthy; 6 to 20 failed,
  // or 1 to 5 corrupted, is degraded.
  if (corrupted >= 6 || failed >= 21) return "critical";
  if (corrupted > 0 || failed >= 6) return "degraded";
  return "healthy";
}

nlohmann::ordered_json to_json(const CacheHealth& h) {
  nlohmann::ordered_json j;
  j["failedEntries"] = h.failed_entries;
  j["corruptedEntries"] = h.corrupted_entries;
  j["pendingEntries"] = h.pending_entries;
  j["status"] = h.status;
  return j;
}

nlohmann::ordered_json to_json(const IntegrityReport& r) {
  nlohmann::ordered_json j;
  j["checked"] = r.checked;
  j["missing"] = r.missing;
  j["corrupted"] = r.corrupted;
  j["repaired"] = r.repaired;
  return j;
}

}  // namespace kavdron_media_core

using kavdron_media_core::CacheLimits;
using kavdron_media_core::MediaRequest;

platform::Result<MediaRequest, std::string> platform::json::Decode<MediaRequest>::read(const Value& v) {
  RecordReader r(v, "MediaRequest", {"normalizedPath", "variant", "mediaType", "version", "remoteUrl"});
  MediaRequest m;
  r.required("normalizedPath", m.normalized_path);
  r.required("variant", m.variant);
  r.required("mediaType", m.media_type);
  r.optional("version", m.version);
  // A request without a URL still decodes; the lack shows only when its file has to be downloaded.
  r.optional("remoteUrl", m.remote_url);
  return r.finish(std::move(m));
}

platform::Result<CacheLimits, std::string> platform::json::Decode<CacheLimits>::read(const Value& v) {
  RecordReader r(v, "CacheLimits", {"imageLimitBytes", "videoLimitBytes"});
  CacheLimits l;
  r.required("imageLimitBytes", l.image_limit_bytes);
  r.required("videoLimitBytes", l.video_limit_bytes);
  // The limits come out as sent; update_limits raises them to the floors later.
  return r.finish(std::move(l));
}
