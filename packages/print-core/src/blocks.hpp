#pragma once
// The drawing rules of each block kind, shared by the renderer's sources.
#include <algorithm>
#include <cstdint>

#include "kavdron_print_core/canvas.hpp"
#include "kavdron_print_core/doc.hpp"

namespace kavdron_print_core::render {

// One document's layout: the canvas, the cursor and the widths derived from W.
struct Layout {
  explicit Layout(std::uint32_t content_width)
      : canvas(content_width),
        w(content_width),
        t(content_width - 8),
        r((2 * t) / 3),
        q(std::min((3 * t) / 5, 260u)) {}

  // 10 m of paper at 8 dots per mm; a longer document is refused, and drawing stops
  // once the cursor passes it, so one huge block cannot take the memory first.
  static constexpr std::uint32_t kMaxRows = 80'000;
  bool full() const { return y > kMaxRows; }

  Canvas canvas;
  std::uint32_t y = 0;
  std::uint32_t w;  // content width
  std::uint32_t t;  // text width, from x = 4 to w - 4
  std::uint32_t r;  // widest right column of a row
  std::uint32_t q;  // QR target size
};

void draw(Layout& l, const Block::Text& b);
void draw(Layout& l, const Block::Row& b);
void draw(Layout& l, const Block::Divider& b);
void draw(Layout& l, const Block::Space& b);
void draw(Layout& l, const Block::Qr& b);
void draw(Layout& l, const Block::Barcode& b);
void draw(Layout& l, const Block::Image& b);

}  // namespace kavdron_print_core::render
