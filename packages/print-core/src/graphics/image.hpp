#pragma once
// Decoding and resizing of the images a receipt carries (PNG, JPEG, WebP).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavdron_print_core::graphics {

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4: red, green, blue, alpha
};

// Larger images are skipped unread: their pixels alone would take hundreds of megabytes,
// and a receipt prints at most 576 dots wide.
inline constexpr std::uint64_t kMaxImagePixels = 25'000'000;

// The format is taken from the signature bytes; anything else, a decoding failure,
// an empty image or one past kMaxImagePixels gives none. Decoding runs only after the
// header's dimensions passed the limit.
std::optional<Rgba> decode_image(std::span<const std::uint8_t> bytes);

// Exactly width x height pixels through a triangle (linear) filter.
Rgba resize(const Rgba& image, std::uint32_t width, std::uint32_t height);

}  // namespace kavdron_print_core::graphics
