/*
 * Parses a font held in memory with stb_truetype and answers metric and bitmap requests in dots.
 * The constructor does all the parsing and stores the header metrics; the const methods then only
 * read them and the stb font info. Sizes given as px are em sizes, so each conversion from font
 * units multiplies by px / units_per_em_.
 */
#include "font.hpp"

#include <cstdlib>

#include "platform/core/fatal.hpp"
#include "platform/log/log.hpp"

// The rasteriser is compiled here, with internal linkage, so no other copy of it
// in the program can clash. It keeps no mutable state of its own: every call
// reads the font info and allocates its scratch space on the heap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace kavdron_print_core::text {

// Defined here so that the stb types stay out of the header.
struct Font::Info {
  stbtt_fontinfo font{};
};

// stb_truetype keeps a pointer to data and does not copy it, so the bytes must outlive this
// object.
Font::Font(const unsigned char* data, std::size_t size, const char* name) : info_(new Info) {
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (size < 12 || offset < 0 || !stbtt_InitFont(&info_->font, data, offset)) {
    platform::fatal(fmt::format("print: embedded font {} cannot be parsed", name));
  }
  const stbtt_uint32 head = stbtt__find_table(info_->font.data, info_->font.fontstart, "head");
  // Byte 18 of the head table holds the units per em, read as a big-endian value.
  units_per_em_ = ttUSHORT(info_->font.data + head + 18);
  const stbtt_uint32 hhea = info_->font.hhea;
  has_line_metrics_ = hhea != 0;
  if (has_line_metrics_) {
    // These three are signed; the descender is normally negative because it lies below the
    // baseline.
    ascender_ = ttSHORT(info_->font.data + hhea + 4);
    descender_ = ttSHORT(info_->font.data + hhea + 6);
    line_gap_ = ttSHORT(info_->font.data + hhea + 8);
  }
  // The value is a divisor in every scale computation, so zero has to be stopped here.
  if (units_per_em_ == 0) {
    platform::fatal(fmt::format("print: embedded font {} has no units per em", name));
  }
}

// Must be defined where Info is complete, since unique_ptr deletes it here.
Font::~Font() = default;

int Font::glyph_index(char32_t c) const {
  return stbtt_FindGlyphIndex(&info_->font, static_cast<int>(c));
}

float Font::advance(int glyph, float px) const {
  int advance = 0;
  int lsb = 0;
  stbtt_GetGlyphHMetrics(&info_->font, glyph, &advance, &lsb);
  // An advance of 1024 units in a font of 2048 units per em is 12 dots at 24 px.
  return static_cast<float>(advance) * (px / static_cast<float>(units_per_em_));
}

float Font::kerning(int left, int right, float px) const {
  return static_cast<float>(stbtt_GetGlyphKernAdvance(&info_->font, left, right)) *
         (px / static_cast<float>(units_per_em_));
}

float Font::ascent(float px) const {
  // Without a horizontal header the ascent is taken as 80% of the em, so 16 dots at 20 px.
  if (!has_line_metrics_) return 0.8f * px;
  return px / static_cast<float>(units_per_em_) * static_cast<float>(ascender_);
}

void Font::rasterise(int glyph, float px, GlyphBitmap& out) const {
  const float scale = px / static_cast<float>(units_per_em_);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&info_->font, glyph, scale, scale, &x0, &y0, &x1, &y1);
  out.width = x1 > x0 ? x1 - x0 : 0;
  out.height = y1 > y0 ? y1 - y0 : 0;
  out.xmin = x0;
  // stb counts y downwards and GlyphBitmap upwards, so a box bottom at y1 = 3 becomes ymin = -3,
  // three dots below the baseline.
  out.ymin = -y1;
  out.coverage.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  // Blank glyphs such as a space end here with an empty coverage buffer.
  if (out.width == 0 || out.height == 0) return;
  stbtt_MakeGlyphBitmap(&info_->font, out.coverage.data(), out.width, out.height, out.width, scale,
                        scale, glyph);
}

bool Font::has_gpos() const { return info_->font.gpos != 0; }

}  // namespace kavdron_print_core::text
