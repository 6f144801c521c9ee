/*
 * Decodes a PNG into packed RGB rows, then measures how much of a rectangle strays from one
 * colour.
 */
#include "tests/gui/image.hpp"

#include <algorithm>
#include <cstdlib>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace kv_test::gui {

bool load_png(const std::string& path, Image& out) {
  int n = 0;
  // The final 3 forces RGB whatever the file holds, so n goes unused.
  unsigned char* px = stbi_load(path.c_str(), &out.width, &out.height, &n, 3);
  if (!px) return false;
  out.rgb.assign(px, px + static_cast<std::size_t>(out.width) * out.height * 3);
  stbi_image_free(px);
  return true;
}

double share_unlike(const Image& img, int x, int y, int w, int h, int r, int g, int b) {
  int x0 = std::max(0, x), y0 = std::max(0, y);
  int x1 = std::min(img.width, x + w), y1 = std::min(img.height, y + h);
  long total = 0, unlike = 0;
  for (int j = y0; j < y1; ++j) {
    for (int i = x0; i < x1; ++i) {
      const unsigned char* p = &img.rgb[(static_cast<std::size_t>(j) * img.width + i) * 3];
      ++total;
      // Summed over channels: (41, 45, 41) against (33, 37, 33) gives 24, still alike.
      if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) > 24) ++unlike;
    }
  }
  // A rectangle wholly outside the image yields 0.
  return total ? static_cast<double>(unlike) / total : 0;
}

}  // namespace kv_test::gui
