#include "graphics/image.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <webp/decode.h>

#include "platform/core/fatal.hpp"
#include "platform/log/log.hpp"

// Both decoders are compiled here with internal linkage. Without failure strings
// stb_image's only globals are flags set by functions this program never calls,
// so concurrent jobs share nothing mutable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace kavdron_print_core::graphics {

namespace {

enum class Format { none, png, jpeg, webp };

Format sniff(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return Format::webp;
  return Format::none;
}

std::optional<Rgba> decode_stb(std::span<const std::uint8_t> b) {
  if (b.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(b.data(), static_cast<int>(b.size()), &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  Rgba image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return image;
}

std::optional<Rgba> decode_webp(std::span<const std::uint8_t> b) {
  int w = 0, h = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(b.data(), b.size(), &w, &h);
  if (!pixels) return std::nullopt;
  Rgba image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  WebPFree(pixels);
  return image;
}

}  // namespace

std::optional<Rgba> decode_image(std::span<const std::uint8_t> bytes) {
  std::optional<Rgba> image;
  switch (sniff(bytes)) {
    case Format::png:
    case Format::jpeg: image = decode_stb(bytes); break;
    case Format::webp: image = decode_webp(bytes); break;
    case Format::none: return std::nullopt;
  }
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  return image;
}

Rgba resize(const Rgba& image, std::uint32_t width, std::uint32_t height) {
  Rgba out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  if (width == image.width && height == image.height) {
    out.pixels = image.pixels;
    return out;
  }
  // Alpha-weighted, so that colour under transparent pixels does not bleed in.
  const int ok = stbir_resize_uint8_generic(
      image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
      out.pixels.data(), static_cast<int>(width), static_cast<int>(height), 0, 4, 3, 0,
      STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) {  // only fails when it cannot allocate
    platform::fatal("print: image resize failed");
  }
  return out;
}

}  // namespace kavdron_print_core::graphics
