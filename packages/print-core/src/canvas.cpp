/*
 * Keeps a bitmap of one bit per dot, row after row, with the leftmost dot in the highest bit of a
 * byte. The width is fixed, while the height grows as dots are drawn further down. Drawing only
 * turns dots on; blit_rows is what overwrites existing ones.
 */
#include "kavdron_print_core/canvas.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/core/fatal.hpp"
#include "platform/log/log.hpp"

namespace kavdron_print_core::canvas {

Canvas::Canvas(std::uint32_t width) : width_(width) {
  // A multiple of 8 lets every row end on a byte boundary.
  if (width % 8 != 0) {
    platform::fatal(fmt::format("print: canvas width {} is not a multiple of 8", width));
  }
}

// Never shrinks. Since the row length is fixed, new blank rows go at the end and existing dots
// keep their place.
void Canvas::grow_to(std::uint32_t rows) {
  if (rows <= height_) return;
  bits_.resize(static_cast<std::size_t>(rows) * row_bytes(), 0);
  height_ = rows;
}

void Canvas::set(std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= width_) return;
  grow_to(static_cast<std::uint32_t>(y) + 1);
  // For x = 10 this is byte 1 of the row with mask 0x80 >> 2 = 0x20.
  bits_[static_cast<std::size_t>(y) * row_bytes() + static_cast<std::uint32_t>(x) / 8] |=
      static_cast<std::uint8_t>(0x80u >> (x % 8));
}

bool Canvas::get(std::uint32_t x, std::uint32_t y) const {
  if (x >= width_ || y >= height_) return false;
  return (bits_[static_cast<std::size_t>(y) * row_bytes() + x / 8] & (0x80u >> (x % 8))) != 0;
}

void Canvas::fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  if (w <= 0 || h <= 0) return;
  // Same result as set() dot by dot: clip to the columns and the non-negative rows.
  std::int64_t x0 = std::max<std::int64_t>(x, 0);
  // The sums are made in 64 bits, as x + w could overflow 32.
  std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + w, width_);
  std::int64_t y0 = std::max<std::int64_t>(y, 0);
  std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + h, INT32_MAX);
  if (x0 >= x1 || y0 >= y1) return;
  // Must come before the row pointers are taken, because resizing can move the buffer.
  grow_to(static_cast<std::uint32_t>(y1));
  for (std::int64_t row = y0; row < y1; ++row) {
    std::uint8_t* line = bits_.data() + static_cast<std::size_t>(row) * row_bytes();
    for (std::int64_t col = x0; col < x1; ++col) line[col / 8] |= static_cast<std::uint8_t>(0x80u >> (col % 8));
  }
}

// A canvas without any dots ends with height zero.
void Canvas::trim_bottom() {
  const std::uint32_t n = row_bytes();
  while (height_ > 0) {
    const std::uint8_t* line = bits_.data() + static_cast<std::size_t>(height_ - 1) * n;
    if (std::any_of(line, line + n, [](std::uint8_t b) { return b != 0; })) break;
    --height_;
  }
  bits_.resize(static_cast<std::size_t>(height_) * n);
}

void Canvas::blit_rows(const Canvas& src, std::uint32_t rows, std::uint32_t dst_row,
                       std::uint32_t dst_byte) {
  const std::uint32_t n = src.row_bytes();
  // The destination is not grown here, so it must already have the rows. The offset counts bytes,
  // so copies shift sideways in steps of 8 dots.
  if (rows > src.height() || dst_row + rows > height_ || dst_byte + n > row_bytes()) {
    platform::fatal("print: row copy outside the canvas");
  }
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::memcpy(bits_.data() + static_cast<std::size_t>(dst_row + r) * row_bytes() + dst_byte,
                src.bits_.data() + static_cast<std::size_t>(r) * n, n);
  }
}

}  // namespace kavdron_print_core::canvas
