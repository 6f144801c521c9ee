#pragma once
// Text on the raster: the two embedded fonts, character fallback, measuring,
// line breaking and drawing one line with a fixed coverage threshold.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kavdron_print_core/canvas.hpp"
#include "kavdron_print_core/doc.hpp"
#include "font.hpp"

namespace kavdron_print_core::text {

// Coverage from which a glyph pixel prints as a dot (about 38 percent).
inline constexpr std::uint8_t kDotThreshold = 96;

// Dots per em handed to the rasteriser: 19, 23, 32, 46.
float pixel_size(doc::Size size);
// ceil(1.32 x pixel size): 26, 31, 43, 61 dots.
std::uint32_t line_advance(float px);

// The bold or regular font, parsed once on first use and shared read-only.
const Font& font(bool bold);

// c itself when it is a space or the font can draw it, otherwise '?'.
char32_t printable(char32_t c, const Font& font);

// The width in dots the pen advances over when drawing text, rounded up.
std::uint32_t measure(std::string_view text, bool bold, float px);

// Breaks text into lines of at most max_width dots: paragraphs at line feeds,
// words at Unicode white space, words wider than a line between characters.
std::vector<std::string> wrap(std::string_view text, bool bold, std::uint32_t max_width, float px);

// Draws one line with its top at y; the canvas grows to y + line_advance(px).
void draw_line(Canvas& canvas, std::string_view text, bool bold, std::int32_t x, std::uint32_t y,
               float px);

}  // namespace kavdron_print_core::text
