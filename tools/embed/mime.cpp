/*
 * Picks a MIME type by looking up the lower-cased text after a path's last dot in a fixed table,
 * with application/octet-stream when nothing matches.
 */
#include "tools/embed/mime.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace tools::embed {

std::string_view mime_type(std::string_view path) {
  // The size must equal the number of rows: a spare row would be an empty pair, and a path ending
  // in a dot would match it and get an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},         {"htm", "text/html"},
      {"css", "text/css"},           {"js", "text/javascript"},
      {"mjs", "text/javascript"},    {"json", "application/json"},
      {"map", "application/json"},   {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},          {"webp", "image/webp"},
      {"ico", "image/x-icon"},       {"woff2", "font/woff2"},
      {"woff", "font/woff"},         {"ttf", "font/ttf"},
      {"otf", "font/otf"},           {"txt", "text/plain"},
      {"wasm", "application/wasm"},  {"mp4", "video/mp4"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in dir.d/noext the dot is at 3, the slash
  // at 5.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace tools::embed
