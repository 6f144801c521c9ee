#pragma once
// The kavdron-media scheme as a pure function of the media root and the request URI:
// a read-only file server over the root. Only the URI's path is read.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavdron_media_core::protocol {

struct Response {
  int status = 200;
  // Exactly Content-Type, Content-Length, Access-Control-Allow-Origin, Cache-Control.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// 200 with the file's bytes, or 404 "Not Found" for a missing, empty or unreadable file, a
// folder, or a path with a ".." segment. Blocks on the file read.
Response serve(const std::filesystem::path& root, std::string_view uri);

// The 404 answer.
Response not_found();

}  // namespace kavdron_media_core::protocol
