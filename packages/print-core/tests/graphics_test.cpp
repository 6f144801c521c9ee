#include <gtest/gtest.h>

#include "graphics/base64.hpp"
#include "kavdron_print_core/base64.hpp"
#include "graphics/code128.hpp"
#include "graphics/image.hpp"
#include "graphics/qr.hpp"
#include "support.hpp"

namespace {

namespace g = kavdron_print_core::graphics;
using print_test::Pixels;

TEST(Base64, StandardAlphabetWithCanonicalPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"  TQ==\n", std::string("M")},
      {"\u00a0TQ==\u3000", std::string("M")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TQ", std::nullopt},       // no padding
      {"TQ=", std::nullopt},      // short padding
      {"TQ==TWFu", std::nullopt}, // padding inside
      {"TR==", std::nullopt},     // stray bits
      {"TWF=", std::nullopt},     // stray bits
      {"TW Fu", std::nullopt},    // blank inside
      {"-_-_", std::nullopt},     // URL alphabet
      {"T===", std::nullopt},
      {"====", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = g::decode_base64(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
    }
  }
}

TEST(Code128, SetBSymbolsFromStartToStop) {
  const auto m = g::encode_code128b("Wikipedia");
  ASSERT_TRUE(m.has_value());
  // Start, nine characters, check symbol: 11 modules each; the stop pattern 13.
  EXPECT_EQ(m->size(), 11u * 11 + 13);
  EXPECT_TRUE(m->front());
  EXPECT_TRUE(m->back());
  // The stop pattern: bar and space widths 2 3 3 1 1 1 2.
  const std::vector<bool> stop(m->end() - 13, m->end());
  EXPECT_EQ(stop, (std::vector<bool>{1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1}));
  for (const char* bad : {"", "caf\xc3\xa9", "tab\there", "\x7f"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(g::encode_code128b(bad).has_value());
  }
  EXPECT_TRUE(g::encode_code128b(" ~").has_value());
}

TEST(Qr, SmallestVersionAtLevelM) {
  struct Case {
    std::string data;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"", 21},
      {"HELLO", 21},
      {std::string(14, 'a'), 21},   // 14 bytes: the most 1-M holds in byte mode
      {std::string(15, 'a'), 25},
      {std::string(26, '7'), 21},   // numeric digits pack tighter
      {std::string(2331, 'x'), 177},
      {std::string("a\0b", 3), 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    const auto q = g::encode_qr(c.data);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->size, c.size);
  }
  EXPECT_FALSE(g::encode_qr(std::string(2332, 'x')).has_value());
}

TEST(Image, DecodesTheThreeFormatsBySignature) {
  Pixels p(7, 3, 10, 20, 30);
  const std::pair<const char*, print_test::Bytes> files[] = {
      {"png", print_test::png(p)}, {"jpeg", print_test::jpeg(p)}, {"webp", print_test::webp(p)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const auto img = g::decode_image(bytes);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 7u);
    EXPECT_EQ(img->height, 3u);
    EXPECT_EQ(img->pixels.size(), 7u * 3 * 4);
    EXPECT_NEAR(img->pixels[0], 10, 3);
    EXPECT_EQ(img->pixels[3], 255);
    // A cut-off file does not decode.
    const print_test::Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    EXPECT_FALSE(g::decode_image(cut).has_value());
  }
  const print_test::Bytes gif = print_test::hex("47 49 46 38 39 61 01 00 01 00 00 00 00 3B");
  const print_test::Bytes bmp = print_test::hex("42 4D 1E 00 00 00 00 00 00 00 1A 00 00 00");
  EXPECT_FALSE(g::decode_image(gif).has_value());
  EXPECT_FALSE(g::decode_image(bmp).has_value());
  EXPECT_FALSE(g::decode_image({}).has_value());
}

TEST(Image, ResizeGivesExactlyTheAskedSize) {
  const auto img = g::decode_image(print_test::png(Pixels(10, 10, 0, 0, 0)));
  ASSERT_TRUE(img.has_value());
  const g::Rgba big = g::resize(*img, 40, 13);
  EXPECT_EQ(big.width, 40u);
  EXPECT_EQ(big.height, 13u);
  ASSERT_EQ(big.pixels.size(), 40u * 13 * 4);
  EXPECT_EQ(big.pixels[4 * 20 + 0], 0);
  EXPECT_EQ(big.pixels[4 * 20 + 3], 255);
}

}  // namespace

namespace {
TEST(Base64Encode, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="},
      {std::string("\0\0\0", 3), "AAAA"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(kavdron_print_core::encode_base64(bytes), text);
    auto back = kavdron_print_core::graphics::decode_base64(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), bytes);
  }
}
}  // namespace
