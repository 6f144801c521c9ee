#pragma once
// A small lossless WebP picture, as a CDN would send a product image.
#include <cstdint>
#include <string>

#include <webp/encode.h>

namespace kv_test::gui {

// 3×2 pixels; empty when the encoder fails.
inline std::string tiny_webp() {
  const unsigned char rgba[3 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                         255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 255, 255};
  std::uint8_t* webp = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba, 3, 2, 3 * 4, &webp);
  std::string out(reinterpret_cast<const char*>(webp), size);
  WebPFree(webp);
  return out;
}

}  // namespace kv_test::gui
