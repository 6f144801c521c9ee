/*
 * Draws QR codes, barcodes and images on the layout's canvas, each centred in the content width,
 * and moves l.y below what was drawn. The canvas is grown before the dots are set, so blank rows
 * at a block's bottom edge exist too. QR or image data that cannot be turned into dots leaves the
 * layout untouched, while a barcode in that case falls back to its value as text.
 */
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "blocks.hpp"
#include "graphics/base64.hpp"
#include "graphics/code128.hpp"
#include "graphics/image.hpp"
#include "graphics/qr.hpp"
#include "text.hpp"

namespace kavdron_print_core::render {

namespace {

constexpr float kValuePx = 19.0f;  // barcode value line, the small size
constexpr std::uint32_t kValueAdvance = 26;

void value_line(Layout& l, const std::string& data) {
  const std::uint32_t tw = text::measure(data, false, kValuePx);
  // Text wider than l.t starts at the left margin, because l.t - tw is unsigned and would wrap to
  // a huge number.
  const std::uint32_t x = tw > l.t ? 4 : 4 + (l.t - tw) / 2;
  text::draw_line(l.canvas, data, false, static_cast<std::int32_t>(x), l.y, kValuePx);
  l.y += kValueAdvance;
}

}  // namespace

void draw(Layout& l, const Block::Qr& b) {
  const auto symbol = graphics::encode_qr(b.data);
  if (!symbol) return;
  // With l.w 384, l.q is 225; a symbol of 25 modules then gets s = 225 / 33 = 6, so size is 150
  // and x0 is 117. When even one dot per module exceeds the target, s stays 1 and the symbol may
  // outgrow l.q up to l.w.
  const std::uint32_t n = symbol->size;
  // Room for a 4-module quiet zone on each side counts when choosing the scale;
  // the quiet zone itself is the white paper around the symbol.
  const std::uint32_t s = n + 8 > l.q ? 1 : std::min(l.q / (n + 8), 8u);
  const std::uint32_t size = n * s;
  // Only on narrow labels with long data: such a symbol cannot be printed whole.
  if (size > l.w) return;
  l.canvas.grow_to(l.y + size);
  const std::uint32_t x0 = (l.w - size) / 2;
  for (std::uint32_t r = 0; r < n; ++r) {
    for (std::uint32_t c = 0; c < n; ++c) {
      if (!symbol->is_dark(r, c)) continue;
      l.canvas.fill_rect(static_cast<std::int32_t>(x0 + c * s), static_cast<std::int32_t>(l.y + r * s),
                         static_cast<std::int32_t>(s), static_cast<std::int32_t>(s));
    }
  }
  l.y += size;
}

void draw(Layout& l, const Block::Barcode& b) {
  const std::uint32_t h = b.height_dots ? std::clamp(*b.height_dots, 16u, 400u) : 64u;
  const auto modules = graphics::encode_code128b(b.data);
  if (!modules) {
    value_line(l, b.data);
    return;
  }
  const auto m = static_cast<std::uint32_t>(modules->size());
  // Takes the widest module, from 3 dots down, that fits the text width. With l.t 376 and 150
  // modules, 3 needs 450 dots and 2 needs 300, so mw is 2. Reaching 0 means that not even one dot
  // per module fits.
  std::uint32_t mw = 3;
  while (mw > 0 && mw * m > l.t) --mw;
  if (mw == 0) {
    value_line(l, b.data);
    return;
  }
  l.canvas.grow_to(l.y + h);
  const std::uint32_t x0 = (l.w - mw * m) / 2;
  for (std::uint32_t i = 0; i < m; ++i) {
    if (!(*modules)[i]) continue;
    l.canvas.fill_rect(static_cast<std::int32_t>(x0 + i * mw), static_cast<std::int32_t>(l.y),
                       static_cast<std::int32_t>(mw), static_cast<std::int32_t>(h));
  }
  l.y += h;
  if (b.show_value) {
    l.y += 4;
    value_line(l, b.data);
  }
}

void draw(Layout& l, const Block::Image& b) {
  const auto bytes = graphics::decode_base64(b.base64);
  if (!bytes) return;
  const auto image = graphics::decode_image(std::span<const std::uint8_t>(*bytes));
  if (!image) return;

  const std::uint64_t wi = image->width;
  const std::uint64_t hi = image->height;
  const std::uint64_t pct = std::clamp<std::uint64_t>(b.width_pct, 10, 100);
  // Never enlarged more than four times.
  const auto tw = static_cast<std::uint32_t>(std::min<std::uint64_t>(4 * wi, (l.w * pct) / 100));
  // The height follows the width: a 100 by 50 image at 100 percent on 384 dots gets tw = min(400,
  // 384) = 384 and th = 192. The cap of 1200 does not narrow tw, so a very tall image is squashed.
  // wi must not be zero here.
  const auto th = static_cast<std::uint32_t>(std::clamp<std::uint64_t>((hi * tw) / wi, 1, 1200));
  const graphics::Rgba sized = graphics::resize(*image, tw, th);

  // Grey from 0 (black) to 255 (white); transparent areas print as the paper.
  std::vector<float> grey(static_cast<std::size_t>(tw) * th);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = sized.pixels.data() + i * 4;
    const float a = static_cast<float>(p[3]) / 255.0f;
    // Blends the pixel over white paper: black with alpha 51 has a = 0.2 and becomes 204.
    grey[i] = (1.0f - a) * 255.0f +
              (0.299f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1]) +
               0.114f * static_cast<float>(p[2])) *
                  a;
  }

  l.canvas.grow_to(l.y + th);
  const std::uint32_t x0 = (l.w - tw) / 2;
  // Floyd-Steinberg, every row left to right, values left unclamped.
  for (std::uint32_t row = 0; row < th; ++row) {
    float* line = grey.data() + static_cast<std::size_t>(row) * tw;
    // The last row has nothing below it, so the error meant for there is dropped instead of being
    // written past the buffer.
    float* below = row + 1 < th ? line + tw : nullptr;
    for (std::uint32_t col = 0; col < tw; ++col) {
      const float v = line[col];
      const bool dot = v < 128.0f;
      if (dot) l.canvas.set(static_cast<std::int32_t>(x0 + col), static_cast<std::int32_t>(l.y + row));
      // The error is what the printed dot failed to show. A value of 100 prints black and leaves
      // 100, of which 43.75 goes right; 200 stays white and leaves -55, which darkens the
      // neighbours.
      const float e = v - (dot ? 0.0f : 255.0f);
      if (col + 1 < tw) line[col + 1] += e * 7.0f / 16.0f;
      if (below) {
        if (col > 0) below[col - 1] += e * 3.0f / 16.0f;
        below[col] += e * 5.0f / 16.0f;
        if (col + 1 < tw) below[col + 1] += e * 1.0f / 16.0f;
      }
    }
  }
  // The 6 rows of gap only move the cursor; they become canvas rows once something is drawn
  // further down.
  l.y += th + 6;
}

}  // namespace kavdron_print_core::render
