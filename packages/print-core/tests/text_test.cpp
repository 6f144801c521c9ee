/*
 * Pins down the font metrics and the measuring, wrapping and drawing of text. measure() is the
 * yardstick for the rest: the pieces that wrap() makes of an overlong word must fit by it, and the
 * ink of draw_line() is compared with it. The expected numbers belong to the embedded regular and
 * bold faces, so another font would need new ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "text.hpp"

namespace {

using kavdron_print_core::Canvas;
namespace text = kavdron_print_core::text;

TEST(Fonts, EmbeddedFamilyMetrics) {
  for (bool bold : {false, true}) {
    SCOPED_TRACE(bold ? "bold" : "regular");
    const text::Font& f = text::font(bold);
    EXPECT_EQ(f.units_per_em(), 1000);
    EXPECT_TRUE(f.has_line_metrics());
    EXPECT_EQ(f.ascender(), 1038);
    EXPECT_EQ(f.descender(), -222);
    EXPECT_EQ(f.line_gap(), 0);
    // The ascender scaled to 23 dots per em: 23 * 1038 / 1000 = 23.874.
    EXPECT_FLOAT_EQ(f.ascent(23.0f), 23.874f);
    // The two weights must be separate objects, or bold text would come out in the regular face.
    EXPECT_NE(&text::font(bold), &text::font(!bold));
  }
}

TEST(Fonts, PairKerningComesFromTheGposTable) {
  for (bool bold : {false, true}) {
    SCOPED_TRACE(bold ? "bold" : "regular");
    const text::Font& f = text::font(bold);
    EXPECT_TRUE(f.has_gpos());
    // At 1000 dots per em the adjustment reads in font units.
    for (const char* pair : {"AV", "To", "Yo"}) {
      SCOPED_TRACE(pair);
      const float k = f.kerning(f.glyph_index(pair[0]), f.glyph_index(pair[1]), 1000.0f);
      // Negative values pull the letters together. More than 20 units is asked for, which at 46
      // dots per em is over 20 * 46 / 1000 = 0.92 dots.
      EXPECT_LT(k, -20.0f);
    }
    // The counter-check: a pair of straight stems gets no adjustment at all, so the values above
    // are not a general offset.
    EXPECT_EQ(f.kerning(f.glyph_index('H'), f.glyph_index('H'), 1000.0f), 0.0f);
  }
  // Kerning narrows the pair against its two letters measured apart.
  EXPECT_LT(text::measure("AV", false, 46.0f) + 1, text::measure("A", false, 46.0f) + text::measure("V", false, 46.0f));
}

TEST(Fonts, SizesAndLineAdvances) {
  using kavdron_print_core::doc::Size;
  // Each size is paired with its dots per em and its line advance. Advances are whole rows and
  // don't scale exactly: 46 is twice 23, yet 61 is not twice 31.
  const std::pair<Size, std::pair<float, std::uint32_t>> sizes[] = {
      {Size::small, {19, 26}}, {Size::normal, {23, 31}}, {Size::large, {32, 43}}, {Size::huge, {46, 61}}};
  for (const auto& [size, expect] : sizes) {
    EXPECT_EQ(text::pixel_size(size), expect.first);
    EXPECT_EQ(text::line_advance(expect.first), expect.second);
  }
}

// Even threads ask for regular and odd ones for bold. Each writes its own slot, and the slots are
// read only after the joins, so the test adds no data race of its own. Differing addresses would
// mean that a face was loaded twice.
TEST(Fonts, FirstUseFromManyThreadsParsesOnce) {
  std::vector<const text::Font*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &text::font(i % 2 == 1); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], &text::font(i % 2 == 1));
}

TEST(Text, PrintableFallsBackToQuestionMark) {
  const text::Font& f = text::font(false);
  EXPECT_EQ(text::printable(U' ', f), U' ');
  EXPECT_EQ(text::printable(U'A', f), U'A');
  EXPECT_EQ(text::printable(U'\u00e9', f), U'\u00e9');
  // The embedded face has no glyph for an emoji or a Chinese character, while é above is there and
  // stays as it is.
  EXPECT_EQ(text::printable(U'\U0001F600', f), U'?');
  EXPECT_EQ(text::printable(U'\u4e2d', f), U'?');
  // A missing character measures as the question mark it prints as.
  EXPECT_EQ(text::measure("a\xF0\x9F\x98\x80" "b", false, 23), text::measure("a?b", false, 23));
}

TEST(Text, MeasureIsTheDistanceThePenMoves) {
  EXPECT_EQ(text::measure("", false, 23), 0u);
  for (const char* s : {"Total", "AVATAR", "1,234.50", "Wi-Fi"}) {
    SCOPED_TRACE(s);
    const std::uint32_t w = text::measure(s, true, 32);
    Canvas c(1024);
    text::draw_line(c, s, true, 0, 0, 32);
    // Ends up one past the last inked column, so it compares directly with a width. For w = 100
    // the checks below accept 93 to 101.
    std::uint32_t right = 0;
    for (std::uint32_t y = 0; y < c.height(); ++y)
      for (std::uint32_t x = 0; x < c.width(); ++x)
        if (c.get(x, y)) right = std::max(right, x + 1);
    // Ink stays within the advance, give or take the last glyph's side bearing.
    EXPECT_LE(right, w + 1);
    EXPECT_GT(right + 8, w);
  }
}

TEST(Text, WrapBreaksAtWhiteSpaceAndLineFeeds) {
  struct Case {
    const char* text;
    std::uint32_t max;
    std::vector<std::string> lines;
  };
  // Too wide to matter for these texts, so breaks come from line feeds alone.
  const std::uint32_t wide = 10000;
  // Empty text still makes one line, and a final line feed opens another. Runs of white space
  // shrink to one blank and vanish at the ends; a carriage return, a no-break space and an
  // ideographic space count as white space too.
  const Case cases[] = {
      {"", wide, {""}},
      {"a\n\nb", wide, {"a", "", "b"}},
      {"x\n", wide, {"x", ""}},
      {"one   two\tthree", wide, {"one two three"}},
      {"  lead and trail  ", wide, {"lead and trail"}},
      {"a\rb", wide, {"a b"}},
      {"no\u00a0break\u3000here", wide, {"no break here"}},
      {"   ", wide, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::wrap(c.text, false, c.max, 23), c.lines);
  }
}

TEST(Text, WrapKeepsWordsWholeAndSplitsOnlyWhatCannotFit) {
  const float px = 23;
  // The limit is exactly the width of the first two words, so a line that just fits must not be
  // broken.
  const std::uint32_t max = text::measure("Sparkling water", false, px);
  EXPECT_EQ(text::wrap("Sparkling water still", false, max, px),
            (std::vector<std::string>{"Sparkling water", "still"}));
  // A word wider than the line is split between characters, every piece fits.
  const std::string word = "Supercalifragilisticexpialidocious";
  const auto pieces = text::wrap("ab " + word, false, 120, px);
  ASSERT_GE(pieces.size(), 3u);
  // The long word starts on a line of its own; its first letters are not used to fill up the line
  // after "ab".
  EXPECT_EQ(pieces[0], "ab");
  // Joining the pieces must give the word back, which rules out lost or doubled characters and
  // added hyphens.
  std::string joined;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_FALSE(pieces[i].empty());
    EXPECT_LE(text::measure(pieces[i], false, px), 120u);
    joined += pieces[i];
  }
  EXPECT_EQ(joined, word);
  // A character wider than the line still gets a line of its own.
  EXPECT_EQ(text::wrap("WW", false, 3, px), (std::vector<std::string>{"W", "W"}));
  // Multi-byte characters are never cut in half.
  EXPECT_EQ(text::wrap("\u00e9\u00e9", false, 3, px), (std::vector<std::string>{"\u00e9", "\u00e9"}));
}

TEST(Text, DrawLineGrowsToOneLineAdvance) {
  Canvas c(384);
  text::draw_line(c, "", false, 4, 10, 23);
  // Even empty text takes up a full line: y = 10 plus the advance of 31.
  EXPECT_EQ(c.height(), 10u + 31u);
  text::draw_line(c, "Hg", false, 4, 100, 46);
  // Again y plus the advance, 100 + 61, whatever the height of the letters drawn.
  EXPECT_EQ(c.height(), 161u);
  // The capital sits on the baseline: its lowest dot is the row just above y + ascent.
  Canvas h(384);
  text::draw_line(h, "H", false, 0, 0, 46);
  std::uint32_t top = UINT32_MAX, bottom = 0;
  for (std::uint32_t y = 0; y < h.height(); ++y)
    for (std::uint32_t x = 0; x < h.width(); ++x)
      if (h.get(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
  const float baseline = text::font(false).ascent(46);
  // The baseline is 46 * 1.038 = 47.748, so the lowest inked row may be 46 or 47.
  EXPECT_NEAR(bottom + 1, baseline, 1.0);
  EXPECT_GT(top, 8u);  // room above the capital for accents
}

}  // namespace
