#pragma once
// printer_load_image: an image for a printed document as base64 text, read from the
// media cache folder when the URL names a cached file, otherwise downloaded over
// HTTPS; null whenever it cannot be had.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_desktop_core::commands::receipt_image {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kMaxBytes = 2097152;
inline constexpr std::string_view kPrefixes[] = {"kavdron-media://localhost/", "http://kavdron-media.localhost/",
                                                 "https://kavdron-media.localhost/"};

// The path below the media root that a media-cache URL names (query and fragment
// cut off), or none: another URL, an empty rest, an empty or ".." segment.
std::optional<std::string> media_rest(std::string_view url);

// The whole file when its size is 1 to 2 MiB; its size is checked before it is read.
std::optional<std::string> read_image_file(const std::filesystem::path& file);

struct Fetched {
  int status = 0;
  std::string body;
};
using Fetch = std::function<platform::rt::Task<std::optional<Fetched>>(std::string url)>;

// The client options of a download: 5 s for the whole request, redirects only to
// https and at most 5 of them; `ca_file` replaces the system's certificates.
platform::http::Options download_options(std::optional<std::string> ca_file = std::nullopt);

// A GET with download_options() that gives up as soon as the body passes 2 MiB.
platform::rt::Task<std::optional<Fetched>> https_get(std::string url, platform::http::Options options);

// Nothing without a request unless the URL begins with "https://"; then an answer of
// status 400-599 or a body outside 1 byte to 2 MiB gives nothing.
platform::rt::Task<std::optional<std::string>> remote(std::string url, Fetch fetch);

struct ImageSettings {
  // The application cache folder, resolved on every call; none when it cannot be.
  std::function<std::optional<std::filesystem::path>()> cache_dir;
  // Empty: https_get with download_options(ca_file).
  Fetch fetch;
  // Certificates to trust for downloads instead of the system's (tests' own CA).
  std::optional<std::string> ca_file;
};

platform::rt::Task<std::optional<std::string>> printer_load_image(std::string url, ImageSettings settings);

}  // namespace kavdron_desktop_core::commands::receipt_image
