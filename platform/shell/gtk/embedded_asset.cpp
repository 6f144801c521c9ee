/*
 * Finds an embedded file by its exact path with a binary search, which needs `files` to stay
 * sorted by path.
 */
#include "platform/shell/gtk/embedded_asset.hpp"

#include <algorithm>

namespace platform::shell::gtk {

const EmbeddedAsset* EmbeddedAssets::find(std::string_view path) const {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace platform::shell::gtk
