#include "platform/core/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::text::append_utf8;
using platform::text::lossy_utf8;
using platform::text::next_code_point;
using platform::text::next_code_point_or_replacement;
using platform::text::sequence_length;
using platform::text::trim_white_space;
using platform::text::valid_utf8;

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"Caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xC0\xAF", false},                 // overlong "/"
      {"\xE0\x80\x80", false},             // overlong NUL
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xC3", false},                     // truncated
      {"\x80", false},                     // stray continuation
      {"ok\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
  // Inside ASCII runs, at every offset a word boundary can fall on.
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + c.text + std::string(20, 'b');
      EXPECT_EQ(valid_utf8(text), c.valid) << at << ": " << c.text;
      EXPECT_EQ(valid_utf8(text.substr(0, at + c.text.size())), c.valid) << at << ", at the end: " << c.text;
    }
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  u1 \n", "u1"},
      {"\xC2\xA0u1\xE3\x80\x80", "u1"},    // U+00A0 ... U+3000
      {"\xE2\x80\xA8u 1\t", "u 1"},        // U+2028, inner space kept
      {"   ", ""},
      {"", ""},
      {"\xE2\x80\x8Bu", "\xE2\x80\x8Bu"},  // U+200B is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(LossyUtf8, KeepsValidTextAndReplacesEachBadSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                       // truncated at the end
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},           // truncated prefix counts once
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

// The strict decoder stops at the first bad sequence; the replacing one gives one U+FFFD per
// byte it could not decode (unlike lossy_utf8, which gives one per bad prefix).
TEST(Utf8, DecodersStopOrReplaceByteWise) {
  struct Case {
    std::string in;
    std::vector<char32_t> strict;    // what next_code_point decodes before it refuses
    std::vector<char32_t> replaced;  // next_code_point_or_replacement over the whole text
    std::size_t first_length;        // sequence_length at 0
  } cases[] = {
      {"a\xC3\xA9", {'a', 0xE9}, {'a', 0xE9}, 1},
      {"\xF0\x9F\x98\x80!", {0x1F600, '!'}, {0x1F600, '!'}, 4},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}, {0x10FFFF}, 4},
      {"\xE2\x82x", {}, {0xFFFD, 0xFFFD, 'x'}, 0},  // truncated: each byte replaced
      {"\xC0\xAFz", {}, {0xFFFD, 0xFFFD, 'z'}, 0},  // overlong
      {"\xED\xA0\x80", {}, {0xFFFD, 0xFFFD, 0xFFFD}, 0},  // surrogate
      {"ok\xFF", {'o', 'k'}, {'o', 'k', 0xFFFD}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sequence_length(c.in, 0), c.first_length);
    std::vector<char32_t> strict;
    std::size_t pos = 0;
    while (auto cp = next_code_point(c.in, pos)) strict.push_back(*cp);
    EXPECT_EQ(strict, c.strict);
    if (pos < c.in.size()) {
      const std::size_t stopped = pos;
      EXPECT_EQ(next_code_point(c.in, pos), std::nullopt);
      EXPECT_EQ(pos, stopped);  // a refusal does not move
    }
    std::vector<char32_t> replaced;
    for (pos = 0; pos < c.in.size();) replaced.push_back(next_code_point_or_replacement(c.in, pos));
    EXPECT_EQ(replaced, c.replaced);
  }
  EXPECT_EQ(sequence_length("a", 1), 0u);
}

TEST(Utf8, AppendEncodesEachLengthAtItsBounds) {
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    append_utf8(s, c);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(s, pos), c) << static_cast<unsigned>(c);
    EXPECT_EQ(pos, s.size());
    EXPECT_EQ(s.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u);
  }
}

}  // namespace
