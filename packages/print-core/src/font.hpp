#pragma once
// One parsed OpenType font, read-only after parsing and shared by all print jobs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kavdron_print_core::text {

struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int xmin = 0;  // left edge relative to the pen
  int ymin = 0;  // bottom edge relative to the baseline, y pointing up
  std::vector<std::uint8_t> coverage;  // width * height, rows top first, 0..255
};

class Font {
 public:
  // Parses an embedded font file; a file that cannot be parsed ends the process.
  Font(const unsigned char* data, std::size_t size, const char* name);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // 0 when the character map does not hold c.
  int glyph_index(char32_t c) const;
  float advance(int glyph, float px) const;
  // Pair adjustment from the font's kerning (GPOS or 'kern'), in dots.
  float kerning(int left, int right, float px) const;
  float ascent(float px) const;
  // Renders the glyph into out (reusing its buffer) as 8-bit coverage.
  void rasterise(int glyph, float px, GlyphBitmap& out) const;

  int units_per_em() const { return units_per_em_; }
  // Horizontal header line metrics in font units.
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }
  int line_gap() const { return line_gap_; }
  bool has_line_metrics() const { return has_line_metrics_; }
  bool has_gpos() const;

 private:
  struct Info;
  std::unique_ptr<Info> info_;
  int units_per_em_ = 0;
  int ascender_ = 0;
  int descender_ = 0;
  int line_gap_ = 0;
  bool has_line_metrics_ = false;
};

}  // namespace kavdron_print_core::text
