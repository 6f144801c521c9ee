/*
 * Measures, wraps and draws text with the two embedded fonts. Measuring and drawing share one pen
 * walk, so a line that wrap() found to fit takes the same width when draw_line() puts it on the
 * canvas.
 */
#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "font_data.hpp"
#include "platform/core/text.hpp"

namespace kavdron_print_core::text {

namespace utf8 = platform::text;

float pixel_size(doc::Size size) {
  switch (size) {
    case doc::Size::small: return 19.0f;
    case doc::Size::normal: return 23.0f;
    case doc::Size::large: return 32.0f;
    case doc::Size::huge: return 46.0f;
  }
  return 23.0f;
}

std::uint32_t line_advance(float px) { return static_cast<std::uint32_t>(std::ceil(1.32f * px)); }

const Font& font(bool bold) {
  // Function-local statics: parsed once, even when first asked for from several jobs.
  if (bold) {
    static const Font b(font_data::bold, font_data::bold_size, "PlusJakartaSans-Bold");
    return b;
  }
  static const Font r(font_data::regular, font_data::regular_size, "PlusJakartaSans-Regular");
  return r;
}

// Glyph index 0 means the font has no such character. A space passes even then, so it does not
// show up as '?'.
char32_t printable(char32_t c, const Font& f) {
  if (c == U' ' || f.glyph_index(c) != 0) return c;
  return U'?';
}

namespace {

// Walks text as the pen does; fn(glyph, pen_x) is called for each glyph before
// the pen moves past it. Returns the final pen position.
template <class Fn>
float walk(std::string_view text, const Font& f, float px, Fn&& fn) {
  float pen = 0.0f;
  int previous = -1;
  std::size_t i = 0;
  while (i < text.size()) {
    // Decoding moves i forward, and malformed input yields a replacement character, so bad bytes
    // still take up width.
    const int glyph = f.glyph_index(printable(utf8::next_code_point_or_replacement(text, i), f));
    // Kerning depends on the pair, so it is applied before the glyph is placed and not for the
    // first one.
    if (previous >= 0) pen += f.kerning(previous, glyph, px);
    fn(glyph, pen);
    pen += f.advance(glyph, px);
    previous = glyph;
  }
  return pen;
}

std::uint32_t round_up(float width) {
  const float up = std::ceil(width);
  // Written as a negation so that NaN gives 0 too.
  if (!(up > 0.0f)) return 0;
  // As a float this constant is 2^32, and converting a value that large to 32 bits would be
  // undefined.
  if (up >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(up);
}

}  // namespace

std::uint32_t measure(std::string_view text, bool bold, float px) {
  return round_up(walk(text, font(bold), px, [](int, float) {}));
}

// Fills lines greedily, one paragraph at a time. Runs of white space shrink to one space between
// words and vanish at line ends. An empty paragraph still yields a line: "" gives one empty line
// and "a\n" gives "a" and "".
std::vector<std::string> wrap(std::string_view text, bool bold, std::uint32_t max_width, float px) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view paragraph = text.substr(start, end - start);
    std::string line;
    std::size_t i = 0;
    while (i < paragraph.size()) {
      // Skip a run of white space, then take the word up to the next one.
      std::size_t at = i;
      if (utf8::is_white_space(utf8::next_code_point_or_replacement(paragraph, at))) {
        i = at;
        continue;
      }
      std::size_t word_end = i;
      while (word_end < paragraph.size()) {
        std::size_t probe = word_end;
        if (utf8::is_white_space(utf8::next_code_point_or_replacement(paragraph, probe))) break;
        word_end = probe;
      }
      const std::string_view word = paragraph.substr(i, word_end - i);
      i = word_end;

      // The whole candidate is measured, not the word alone, so the space and the kerning across
      // it count.
      std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (measure(candidate, bold, px) <= max_width) {
        line = std::move(candidate);
        continue;
      }
      if (!line.empty()) {
        lines.push_back(std::move(line));
        // A moved-from string has no specified content, so it is emptied before reuse.
        line.clear();
      }
      // The word did not fit beside the line's text. It now starts a line of its own and is split
      // between characters where it is still too wide.
      std::size_t k = 0;
      while (k < word.size()) {
        const std::size_t from = k;
        utf8::next_code_point_or_replacement(word, k);
        const std::string_view ch = word.substr(from, k - from);
        // An empty line takes a character even if that is wider than max_width; otherwise the loop
        // would emit empty lines without end.
        if (!line.empty() && measure(line + std::string(ch), bold, px) > max_width) {
          lines.push_back(std::move(line));
          line.assign(ch);
        } else {
          line.append(ch);
        }
      }
    }
    // The last piece of a split word stays in line, so following words can join it.
    lines.push_back(std::move(line));
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

void draw_line(Canvas& canvas, std::string_view text, bool bold, std::int32_t x, std::uint32_t y,
               float px) {
  const Font& f = font(bold);
  canvas.grow_to(y + line_advance(px));
  const float baseline = static_cast<float>(y) + f.ascent(px);
  const float left = static_cast<float>(x);
  // Reused for all glyphs of the line.
  GlyphBitmap glyph_bitmap;
  walk(text, f, px, [&](int glyph, float pen) {
    f.rasterise(glyph, px, glyph_bitmap);
    const auto gx = static_cast<std::int32_t>(std::round(left + pen + static_cast<float>(glyph_bitmap.xmin)));
    // Rows count downwards while ymin counts up from the baseline: with baseline 20, height 10 and
    // ymin -2 the top row is 12.
    const auto gy = static_cast<std::int32_t>(std::round(
        baseline - static_cast<float>(glyph_bitmap.height) - static_cast<float>(glyph_bitmap.ymin)));
    for (int row = 0; row < glyph_bitmap.height; ++row) {
      const std::uint8_t* cov = glyph_bitmap.coverage.data() + static_cast<std::size_t>(row) * glyph_bitmap.width;
      for (int col = 0; col < glyph_bitmap.width; ++col) {
        if (cov[col] >= kDotThreshold) canvas.set(gx + col, gy + row);
      }
    }
  });
}

}  // namespace kavdron_print_core::text
