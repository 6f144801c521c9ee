#include "platform/core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::text::lossy_utf8;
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

}  // namespace
