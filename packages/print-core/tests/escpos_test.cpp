/*
 * Compares finished ESC/POS jobs byte for byte with streams assembled by hand. A job starts with a
 * reset, carries its drawing as raster bands of at most 64 rows, and ends with feeds and cuts that
 * differ between receipts and labels. The helpers rebuild the expected bands on their own, so the
 * encoder is not checked against itself. Further tests cover the band split, long feeds, memory
 * use for large jobs and jobs built in parallel.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kavdron_print_core/escpos.hpp"
#include "support.hpp"

namespace {

using kavdron_print_core::Canvas;
using kavdron_print_core::build_print_job;
using print_test::Bytes;
using print_test::concat;
using print_test::hex;
namespace escpos = kavdron_print_core::escpos;

// GS v 0 bands of a white raster, n bytes a row.
Bytes blank_bands(std::uint32_t n, std::uint32_t rows) {
  Bytes out;
  for (std::uint32_t top = 0; top < rows; top += 64) {
    // The last band takes what is left: 80 rows become 64 and 16, 320 rows become five full bands.
    const std::uint32_t k = std::min(64u, rows - top);
    // Width in bytes and height in rows are sent low byte first. The height's high byte can stay 0
    // because k never exceeds 64.
    out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(n % 256),
                           static_cast<std::uint8_t>(n / 256), static_cast<std::uint8_t>(k), 0x00});
    out.insert(out.end(), static_cast<std::size_t>(n) * k, 0);
  }
  return out;
}

// A divider at the foot of 56 dots of space makes a 64-row raster: one full band.
const char* kFullBandBlocks = R"([{"type":"space","dots":56},{"type":"divider"}])";

Bytes divider_band(std::uint32_t n, std::uint32_t width) {
  Bytes band = blank_bands(n, 64);
  // The dashes on rows 62 and 63 after the 8-byte header.
  for (std::uint32_t row : {62u, 63u}) {
    // Dashes are 6 dots long with gaps of 4, inside a margin of 4 dots on either side.
    for (std::uint32_t x = 4; x < width - 4; x += 10) {
      // The first dash covers dots 4 to 9, which sets 0x0F in the row's first byte and 0xC0 in the
      // second. The upper bound cuts a dash that would run into the right margin.
      for (std::uint32_t d = x; d < std::min(x + 6, width - 4); ++d) band[8 + row * n + d / 8] |= 0x80 >> (d % 8);
    }
  }
  return band;
}

TEST(EscPos, GoldenJobBytes) {
  const Bytes init = hex("1B 40");
  const Bytes end = hex("1B 64 04");
  const Bytes cut = hex("1D 56 41 00");
  const Bytes partial = hex("1D 56 01");
  struct Case {
    const char* name;
    std::string json;
    Bytes expected;
  };
  // A receipt loses its trailing white rows, so 30 dots of space give no raster at all, whereas a
  // label prints its full height even when blank, 40 mm being 320 rows. With an offset, the lead
  // feed is the page minus the offset and the tail is the page plus it: 320 - 40 = 280 and 320 +
  // 40 = 360. Lead and tail then add up to whole pages, 640 dots here. Cutting each copy replaces
  // the closing tail and partial cut, even with tail set to true.
  const Case cases[] = {
      {"empty receipt", R"({"paperMm":80,"blocks":[]})", hex("1B 40 1B 64 04 1D 56 41 00")},
      {"empty receipt without cut", R"({"paperMm":80,"blocks":[],"cut":false})", hex("1B 40 1B 64 04")},
      {"empty 58 mm receipt", R"({"paperMm":58,"blocks":[{"type":"space","dots":30}]})", hex("1B 40 1B 64 04 1D 56 41 00")},
      {"80 mm band", std::string(R"({"paperMm":80,"blocks":)") + kFullBandBlocks + "}",
       concat({init, divider_band(72, 576), end, cut})},
      {"58 mm band", std::string(R"({"paperMm":58,"blocks":)") + kFullBandBlocks + R"(,"cut":false})",
       concat({init, divider_band(48, 384), end})},
      {"label 40 mm, no offset", R"({"paperMm":80,"blocks":[],"label":{"heightMm":40}})",
       // no lead (0 dots), tail 320 = 255 + 65
       concat({init, blank_bands(72, 320), hex("1B 4A FF 1B 4A 41"), partial})},
      {"label 40 mm, offset 5", R"({"paperMm":80,"blocks":[],"label":{"heightMm":40,"offsetMm":5}})",
       // lead 280 = 255 + 25, tail 360 = 255 + 105
       concat({init, hex("1B 4A FF 1B 4A 19"), blank_bands(72, 320), hex("1B 4A FF 1B 4A 69"), partial})},
      {"label without lead and tail", R"({"paperMm":58,"blocks":[],"label":{"heightMm":10,"offsetMm":5,"lead":false,"tail":false}})",
       concat({init, blank_bands(48, 80)})},
      {"label offset larger than a page", R"({"paperMm":58,"blocks":[],"label":{"heightMm":10,"offsetMm":25}})",
       // h = 200 mod 80 = 40, lead 40, tail 40 + 80 = 120
       concat({init, hex("1B 4A 28"), blank_bands(48, 80), hex("1B 4A 78"), partial})},
      {"three copies cut each", R"({"paperMm":58,"blocks":[],"label":{"heightMm":10,"copies":3,"cutEach":true,"tail":true}})",
       concat({init, blank_bands(48, 80), cut, blank_bands(48, 80), cut, blank_bands(48, 80), cut})},
      {"two copies, one tail", R"({"paperMm":58,"blocks":[],"label":{"heightMm":10,"copies":2}})",
       // tail 160 = 2 pages of 80
       concat({init, blank_bands(48, 80), blank_bands(48, 80), hex("1B 4A A0"), partial})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = build_print_job(c.json);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(bytes->size(), c.expected.size());
    // Compared as a bool so that a mismatch prints the first 48 bytes and not thousands of raster
    // bytes.
    EXPECT_TRUE(*bytes == c.expected) << print_test::to_hex(Bytes(bytes->begin(), bytes->begin() + std::min<std::size_t>(bytes->size(), 48)));
  }
}

TEST(EscPos, RasterBandsOfAtMost64Rows) {
  // 576 dots are 72 bytes a row, and a dot in row 129 makes 130 rows, split into 64, 64 and 2.
  Canvas c(576);
  c.set(0, 0);
  c.set(575, 129);
  Bytes out;
  escpos::raster(out, c);
  ASSERT_EQ(out.size(), 3 * 8 + 130 * 72u);
  // Offsets of the second and third headers: 8 + 4608 = 4616 and twice that, 9232.
  const std::size_t band2 = 8 + 64 * 72, band3 = band2 + 8 + 64 * 72;
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), hex("1D 76 30 00 48 00 40 00"));
  EXPECT_EQ(Bytes(out.begin() + band2, out.begin() + band2 + 8), hex("1D 76 30 00 48 00 40 00"));
  EXPECT_EQ(Bytes(out.begin() + band3, out.begin() + band3 + 8), hex("1D 76 30 00 48 00 02 00"));
  EXPECT_EQ(out[8], 0x80);         // top-left dot, most significant bit first
  EXPECT_EQ(out.back(), 0x01);     // bottom-right dot
  // The rows go out exactly as the canvas holds them.
  Bytes rows;
  for (std::size_t at : {std::size_t{8}, band2 + 8, band3 + 8}) {
    const std::size_t len = at == band3 + 8 ? 2 * 72 : 64 * 72;
    rows.insert(rows.end(), out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  EXPECT_EQ(rows, c.bits());

  Bytes none;
  // A canvas without rows must not even produce a header, as a band of height 0 would be pointless
  // to send.
  escpos::raster(none, Canvas(384));
  EXPECT_TRUE(none.empty());
}

// The feed command holds its distance in one byte, so longer feeds are chained: 600 is 255 + 255 +
// 90, and 90 is 5A. Zero dots send nothing.
TEST(EscPos, FeedsInStepsOf255Dots) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, ""}, {1, "1B 4A 01"}, {255, "1B 4A FF"}, {256, "1B 4A FF 1B 4A 01"},
      {360, "1B 4A FF 1B 4A 69"}, {600, "1B 4A FF 1B 4A FF 1B 4A 5A"}};
  for (const auto& [dots, bytes] : cases) {
    SCOPED_TRACE(dots);
    Bytes out;
    escpos::feed_dots(out, dots);
    EXPECT_EQ(out, hex(bytes));
  }
}

TEST(EscPos, BufferIsReservedForTheWholeJob) {
  // 500 copies of a 150 mm page: one allocation holds every copy.
  auto bytes = build_print_job(R"({"paperMm":80,"blocks":[{"type":"text","text":"Price 4.99"}],
      "label":{"heightMm":150,"copies":500}})");
  ASSERT_TRUE(bytes.ok());
  // 150 mm are 1200 rows, which need 18 full bands and one of 48, so 19 headers. That makes 86,400
  // + 152 = 86,552 bytes a copy. The + 1 is right because 1200 is not a multiple of 64.
  const std::size_t page = 1200 * 72 + (1200 / 64 + 1) * 8;
  // Tail 1200 dots = four feeds of 255 and one of 180, then the partial cut.
  EXPECT_EQ(bytes->size(), 2 + page * 500 + 5 * 3 + 3);
  // Grown by doubling, the capacity would be far beyond the size.
  EXPECT_LE(bytes->capacity(), bytes->size() + 64);

  // A receipt has no fixed page height, so its size follows from the drawn blocks; the same tight
  // bound must hold. The divider at the end keeps the space above it from being trimmed.
  auto receipt = build_print_job(R"({"paperMm":58,"blocks":[{"type":"space","dots":400},{"type":"space","dots":400},
      {"type":"space","dots":400},{"type":"divider"}]})");
  ASSERT_TRUE(receipt.ok());
  EXPECT_LE(receipt->capacity(), receipt->size() + 64);
}

TEST(EscPos, ConcurrentJobsGiveTheSameBytes) {
  const std::string json = R"({"paperMm":58,"blocks":[
      {"type":"text","text":"Kavdron Corner Shop","align":"center","bold":true,"size":"large"},
      {"type":"row","left":"Flat white","right":"3.40"},
      {"type":"qr","data":"https://kavdron.example/r/1"},
      {"type":"barcode","data":"0001234"}]})";
  const auto reference = build_print_job(json);
  ASSERT_TRUE(reference.ok());
  // Sized before the threads start, because each one writes through a reference into this vector
  // and growth would invalidate it.
  std::vector<std::vector<std::uint8_t>> results(6);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &json] { r = build_print_job(json).value(); });
  for (auto& t : threads) t.join();
  // State shared between jobs, such as a common drawing buffer, could show up here as differing
  // bytes.
  for (const auto& r : results) EXPECT_TRUE(r == *reference);
}

}  // namespace
