/*
 * Turns a canvas into an 8-bit grey image, one byte per dot, and has stb encode it as PNG into a
 * vector through a callback.
 */
#include "tools/receipt-render/png.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace receipt_render {

namespace {
void append(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  auto* bytes = static_cast<std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

// An empty result means the encoding failed.
std::vector<std::uint8_t> raster_png(const kavdron_print_core::Canvas& canvas) {
  // A receipt without a single dot is still shown as one white row.
  const std::uint32_t w = canvas.width();
  const std::uint32_t h = canvas.height() == 0 ? 1 : canvas.height();
  // Widened before multiplying, so the size is not computed in 32 bits.
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h, 255);
  // Bounded by the canvas height, not h, so the added white row is never looked up.
  for (std::uint32_t y = 0; y < canvas.height(); ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (canvas.get(x, y)) grey[static_cast<std::size_t>(y) * w + x] = 0;
  std::vector<std::uint8_t> out;
  if (!stbi_write_png_to_func(append, &out, static_cast<int>(w), static_cast<int>(h), 1, grey.data(),
                              static_cast<int>(w))) {
    // Drops any bytes already appended.
    out.clear();
  }
  return out;
}

}  // namespace receipt_render
