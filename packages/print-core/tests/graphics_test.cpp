/*
 * Tests the parts that turn block data into dots: Base64 text, Code 128 and QR symbols, and image
 * files. They share one convention, an empty optional for input they cannot use, so the checks ask
 * first whether there is a result and then what it holds. Files are partly encoded by the test
 * support code and partly put together here byte by byte, where a header must announce sizes that
 * no real pixel data backs.
 */
#include <gtest/gtest.h>

#include "graphics/base64.hpp"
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
  // Blanks around the text are dropped, Unicode ones included, but not inside it. Stray bits are
  // those the last character carries beyond the final byte: M needs T and then Q, 010000, whose
  // last four bits are unused and zero, while R is 010001 and leaves a 1 there.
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
    // Asserted first, because the value of an empty optional must not be read in the comparison
    // below.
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
  // Space and ~ are the two ends of the accepted range; the control character, DEL and non-ASCII
  // bytes above fall outside it.
  EXPECT_TRUE(g::encode_code128b(" ~").has_value());
}

// A QR code of version v is 17 + 4v modules wide, so 21 is version 1, 25 is version 2 and 177 is
// version 40, the largest. One byte more than 2331 therefore has nowhere to go.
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
    // The tolerance is for lossy formats, which need not return the exact colour.
    EXPECT_NEAR(img->pixels[0], 10, 3);
    // The source has no transparency, yet the result has four channels, with alpha filled in as
    // opaque.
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

// Width and height are taken as given: a square source becomes 40 by 13, so keeping proportions is
// up to the caller.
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

// PNG chunks carry a CRC-32 that the decoder checks, so hand-made headers need it.
std::uint32_t crc32(const print_test::Bytes& b, std::size_t from) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < b.size(); ++i) {
    c ^= b[i];
    // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put32(print_test::Bytes& b, std::uint32_t v) {
  // Most significant byte first, as PNG stores numbers: 20000 is 0x4E20 and goes out as 00 00 4E
  // 20.
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// A PNG signature and IHDR announcing w x h RGBA pixels, then a token IDAT.
print_test::Bytes png_header(std::uint32_t w, std::uint32_t h) {
  print_test::Bytes b = print_test::hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D");
  // A chunk's CRC covers its type and data but not the length before them, so the sum starts here,
  // at byte 12.
  const std::size_t type_at = b.size();
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  put32(b, w);
  put32(b, h);
  // Bit depth 8, colour type 6 for RGBA, then compression, filter and interlace at 0. With the two
  // sizes this makes the 13 bytes (0x0D) the chunk length promises.
  b.insert(b.end(), {8, 6, 0, 0, 0});
  put32(b, crc32(b, type_at));
  const auto idat = print_test::hex("00 00 00 05 49 44 41 54 78 9C 03 00 00 00 00 00 00 00 00 49 45 4E 44 AE 42 60 82");
  b.insert(b.end(), idat.begin(), idat.end());
  return b;
}

// A lossless WebP header announcing w x h pixels.
print_test::Bytes webp_header(std::uint32_t w, std::uint32_t h) {
  // Both sizes are stored less one in 14 bits each, width lowest, so w and h must be from 1 to
  // 16384.
  const std::uint32_t bits = (w - 1) | ((h - 1) << 14);
  print_test::Bytes b = print_test::hex("52 49 46 46 1A 00 00 00 57 45 42 50 56 50 38 4C 0D 00 00 00 2F");
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(bits >> s));
  // The chunk length 0x0D counts the 2F byte, the 4 size bytes and these 8.
  b.insert(b.end(), 8, 0);
  return b;
}

TEST(Image, HostileFilesAreSkippedWithoutTouchingMemoryTheyAnnounce) {
  struct Case {
    const char* name;
    print_test::Bytes bytes;
  };
  // The sixteen counts of 255 in the Huffman table add up to 4080. The 20000 x 20000 image would
  // need 1.6 GB as RGBA, and 5000 x 5001 is just 5,000 pixels more than 5000 x 5000.
  const Case cases[] = {
      // A Huffman table whose symbol counts add up past 256.
      {"jpeg huffman overflow",
       print_test::hex("FF D8 FF C4 00 15 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00")},
      {"png 20000 x 20000", png_header(20000, 20000)},
      {"png just past the limit", png_header(5000, 5001)},
      {"webp 16383 x 16383", webp_header(16383, 16383)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(g::decode_image(c.bytes).has_value());
  }
  EXPECT_EQ(cases[0].bytes.size(), 27u);
  // The WebP header itself is well formed: the limit, not the parser, refuses it.
  EXPECT_NE(g::decode_image(print_test::webp(Pixels(5, 5, 0, 0, 0))), std::nullopt);
}

TEST(Image, AnimatedWebpPrintsItsFirstFrame) {
  // Two frames of 2 x 2: the first black, the second white (built as an ANIM/ANMF file).
  const print_test::Bytes first = print_test::webp(Pixels(2, 2, 0, 0, 0));
  const print_test::Bytes second = print_test::webp(Pixels(2, 2, 255, 255, 255));
  // The frame payload is the file's image chunk, from "VP8" on.
  auto chunk = [](const print_test::Bytes& file) { return print_test::Bytes(file.begin() + 12, file.end()); };
  // Writes the low n bytes of v, lowest first; WebP needs this for its 24-bit fields as well as
  // for 32-bit sizes.
  auto le = [](print_test::Bytes& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  print_test::Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  // The payload is 10 bytes: one of flags, three reserved and three for each canvas side.
  le(body, 10, 4);
  body.push_back(0x02);  // animation
  body.insert(body.end(), 3, 0);
  le(body, 1, 3);  // canvas width - 1
  le(body, 1, 3);  // canvas height - 1
  body.insert(body.end(), {'A', 'N', 'I', 'M'});
  le(body, 6, 4);
  le(body, 0, 4);  // background
  le(body, 0, 2);  // loops
  for (const auto& frame : {chunk(first), chunk(second)}) {
    body.insert(body.end(), {'A', 'N', 'M', 'F'});
    // The 16 are the frame's own header: x, y, width - 1, height - 1 and duration at 3 bytes each,
    // and one byte of flags.
    le(body, static_cast<std::uint32_t>(16 + frame.size()), 4);
    le(body, 0, 3);
    le(body, 0, 3);
    le(body, 1, 3);
    le(body, 1, 3);
    le(body, 100, 3);  // duration
    body.push_back(0);
    body.insert(body.end(), frame.begin(), frame.end());
    // Chunks start at even offsets, so an odd one is followed by a filler byte that its length
    // does not count.
    if (frame.size() % 2) body.push_back(0);
  }
  print_test::Bytes file = {'R', 'I', 'F', 'F'};
  // The RIFF size counts from the WEBP tag onward, which is why that tag was put into body.
  le(file, static_cast<std::uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());

  const auto img = g::decode_image(file);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 2u);
  EXPECT_EQ(img->height, 2u);
  // The second frame is white, so a dark pixel proves that the first one was taken.
  EXPECT_LT(img->pixels[0], 10);
}

TEST(Qr, DataLongerThanAnyCodeIsRefusedBeforeEncoding) {
  // Digits take the least room in a QR code, so the length limit must still let a string of them
  // through at its full value.
  EXPECT_TRUE(g::encode_qr(std::string(g::kMaxQrChars, '7')).has_value());
  EXPECT_FALSE(g::encode_qr(std::string(g::kMaxQrChars + 1, '7')).has_value());
  EXPECT_FALSE(g::encode_qr(std::string(5'000'000, '7')).has_value());
}

}  // namespace
