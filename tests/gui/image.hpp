#pragma once
#include <string>
#include <vector>

namespace kv_test::gui {

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel
};

bool load_png(const std::string& path, Image& out);

// The share of pixels in the rectangle whose colour differs from (r, g, b) by more than a little.
double share_unlike(const Image& img, int x, int y, int w, int h, int r, int g, int b);

}  // namespace kv_test::gui
