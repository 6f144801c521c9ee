#pragma once
// Serves the embedded web application from memory: path lookup, brotli decoding and the
// per-page content security policy. Independent of GTK so it can be tested on its own.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/gtk/content_policy.hpp"
#include "platform/shell/gtk/embedded_asset.hpp"

namespace platform::shell::gtk {

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class AssetServer {
 public:
  AssetServer(const EmbeddedAssets& assets, std::string policy, NonceMarkers markers,
              std::function<std::string()> nonce = random_nonce);

  // `path` is the URL path ("/", "/index.html", "/customer-display"); no query or fragment.
  AssetResponse serve(std::string_view path) const;

 private:
  const EmbeddedAsset* resolve(std::string_view path) const;

  const EmbeddedAssets& assets_;
  std::string policy_;
  NonceMarkers markers_;
  std::function<std::string()> nonce_;
};

}  // namespace platform::shell::gtk
