/*
 * Answers page requests from files embedded as Brotli data. A request path is decoded and matched
 * to a file, the file is unpacked into memory, and HTML pages also get their content security
 * policy. A path without a match gives 404, data that does not unpack gives 500.
 */
#include "platform/shell/gtk/asset_server.hpp"

#include <brotli/decode.h>

namespace platform::shell::gtk {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "%41" becomes "A" (4 * 16 + 1 = 65); an incomplete or non-hex escape such as "%4" is copied
    // as it stands.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

AssetResponse plain(int status, std::string text) {
  AssetResponse r;
  r.status = status;
  r.mime = "text/plain";
  r.body = std::move(text);
  return r;
}

}  // namespace

AssetServer::AssetServer(const EmbeddedAssets& assets, std::string policy, NonceMarkers markers,
                         std::function<std::string()> nonce)
    : assets_(assets), policy_(std::move(policy)), markers_(std::move(markers)), nonce_(std::move(nonce)) {}

const EmbeddedAsset* AssetServer::resolve(std::string_view raw) const {
  std::string path = percent_decode(raw);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // An empty path gives "index.html" and "docs/" gives "docs/index.html"; "docs" is tried as
  // itself, then "docs.html", then "docs/index.html".
  if (path.empty() || path.back() == '/') path += "index.html";
  if (const auto* a = assets_.find(path)) return a;
  // Pages are addressed without their extension ("customer-display").
  if (const auto* a = assets_.find(path + ".html")) return a;
  return assets_.find(path + "/index.html");
}

AssetResponse AssetServer::serve(std::string_view path) const {
  const EmbeddedAsset* asset = resolve(path);
  if (!asset) return plain(404, "not found");

  AssetResponse r;
  r.mime = std::string(asset->mime);
  r.body.resize(asset->raw_size);
  // Holds the buffer's capacity going in and the bytes written coming out, so a file shorter than
  // its recorded size is caught below.
  std::size_t out_size = r.body.size();
  auto rc = BrotliDecoderDecompress(asset->size, asset->data, &out_size,
                                    reinterpret_cast<uint8_t*>(r.body.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset->raw_size) {
    return plain(500, "corrupt embedded file");
  }
  if (r.mime == "text/html") {
    // The page and its policy come from one call and must be sent together, since the header has
    // to match the returned HTML.
    PolicedPage page = police_page(std::move(r.body), policy_, asset->script_hashes, markers_, nonce_);
    r.body = std::move(page.html);
    r.headers.emplace_back("Content-Security-Policy", std::move(page.policy));
  }
  return r;
}

}  // namespace platform::shell::gtk
