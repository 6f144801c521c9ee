#pragma once
// The 1-bit raster a receipt or label is drawn on: rows top first, width / 8 bytes a
// row, most significant bit = leftmost dot, 1 = black. Rows are added as drawing
// reaches them, so memory follows the content.
#include <cstdint>
#include <vector>

namespace kavdron_print_core::canvas {

class Canvas {
 public:
  // width must be a multiple of 8.
  explicit Canvas(std::uint32_t width);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t row_bytes() const { return width_ / 8; }
  const std::vector<std::uint8_t>& bits() const { return bits_; }

  // Sets one dot; dots left of, above or right of the canvas are dropped, a dot
  // below it grows the canvas.
  void set(std::int32_t x, std::int32_t y);
  bool get(std::uint32_t x, std::uint32_t y) const;
  // set() for every dot of the rectangle; w or h of 0 or less draws nothing.
  void fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
  // Grows to rows rows of white; never shrinks.
  void grow_to(std::uint32_t rows);
  // Drops every trailing row without a black dot.
  void trim_bottom();
  // Copies rows [0, rows) of src into this canvas from row dst_row on, each at
  // byte offset dst_byte; the caller keeps everything inside.
  void blit_rows(const Canvas& src, std::uint32_t rows, std::uint32_t dst_row,
                 std::uint32_t dst_byte);

 private:
  std::vector<std::uint8_t> bits_;
  std::uint32_t width_;
  std::uint32_t height_ = 0;
};

}  // namespace kavdron_print_core::canvas

namespace kavdron_print_core {
using canvas::Canvas;
}
