/*
 * Lays out text, two-column rows, dashed lines and blank space at the layout's cursor. Wrapped
 * lines are drawn one at a time, and the cursor moves down by the line advance after each. The
 * wrapping loops check l.full() before every line, so an overlong text stops early.
 */
#include <cmath>

#include "blocks.hpp"
#include "text.hpp"

namespace kavdron_print_core::render {

namespace {
std::int32_t round_dot(float v) { return static_cast<std::int32_t>(std::round(v)); }
}  // namespace

void draw(Layout& l, const Block::Text& b) {
  const float px = text::pixel_size(b.size);
  const std::uint32_t advance = text::line_advance(px);
  for (const std::string& line : text::wrap(b.text, b.bold, l.t, px)) {
    if (l.full()) return;
    const std::uint32_t tw = text::measure(line, b.bold, px);
    // A line wider than l.t gets no room, which keeps the unsigned subtraction from wrapping. With
    // l.t 376 and tw 100, room is 276 and centred text starts at 4 + 138 = 142.
    const std::uint32_t room = tw > l.t ? 0 : l.t - tw;
    const std::uint32_t shift = b.align == doc::Align::left ? 0 : b.align == doc::Align::right ? room : room / 2;
    const auto x = static_cast<std::int32_t>(4 + shift);
    text::draw_line(l.canvas, line, b.bold, x, l.y, px);
    if (b.strike) {
      const std::int32_t thickness = std::max(round_dot(px / 12.0f), 2);
      // Places the bar 0.36 of the pixel size above the baseline; it reaches two dots past each
      // end of the text.
      const std::int32_t top = round_dot(static_cast<float>(l.y) + text::font(b.bold).ascent(px) - 0.36f * px);
      l.canvas.fill_rect(x - 2, top, static_cast<std::int32_t>(tw + 4), thickness);
    }
    l.y += advance;
  }
}

void draw(Layout& l, const Block::Row& b) {
  const float px = text::pixel_size(b.size);
  const std::uint32_t advance = text::line_advance(px);
  const std::uint32_t rw = text::measure(b.right, b.bold, px);
  const auto right_x = static_cast<std::int32_t>(rw > l.t ? 4 : 4 + (l.t - rw));
  // With l.w 384, l.r is 250, so a right text that passes this test leaves at least 362 - 250 =
  // 112 dots for the left one.
  if (rw > l.r) {
    // The right text would crowd the left one out: it goes on its own line below.
    for (const std::string& line : text::wrap(b.left, b.bold, l.t, px)) {
      if (l.full()) return;
      text::draw_line(l.canvas, line, b.bold, 4, l.y, px);
      l.y += advance;
    }
    text::draw_line(l.canvas, b.right, b.bold, right_x, l.y, px);
    l.y += advance;
    return;
  }
  // At least 14 dots stay between the two texts.
  const auto lines = text::wrap(b.left, b.bold, (l.w - 22) - rw, px);
  // The cursor stays put here, so the right text shares its line with the first left line.
  text::draw_line(l.canvas, b.right, b.bold, right_x, l.y, px);
  for (const std::string& line : lines) {
    if (l.full()) return;
    text::draw_line(l.canvas, line, b.bold, 4, l.y, px);
    l.y += advance;
  }
}

void draw(Layout& l, const Block::Divider&) {
  if (l.w - 4 >= 5) {
    for (std::uint32_t x = 4; x < l.w - 4; x += 10) {
      const std::uint32_t len = std::min(6u, (l.w - 4) - x);
      l.canvas.fill_rect(static_cast<std::int32_t>(x), static_cast<std::int32_t>(l.y + 6),
                         static_cast<std::int32_t>(len), 2);
    }
  }
  l.y += 14;
}

void draw(Layout& l, const Block::Space& b) {
  l.y += std::min(b.dots, 400u);
  // Growing the canvas turns the space into real rows even when nothing is drawn after it.
  l.canvas.grow_to(l.y);
}

}  // namespace kavdron_print_core::render
