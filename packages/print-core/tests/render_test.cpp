#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kavdron_print_core/escpos.hpp"
#include "render.hpp"
#include "text.hpp"
#include "support.hpp"

namespace {

using kavdron_print_core::Canvas;
using print_test::Box;
using print_test::ink_box;
using print_test::Pixels;
namespace text = kavdron_print_core::text;

Canvas render(const std::string& json) {
  auto r = kavdron_print_core::escpos::prepare(json);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().message;
    return Canvas(8);
  }
  return std::move(r->canvas);
}

std::string doc(int paper, const std::string& blocks, const std::string& extra = "") {
  return fmt::format(R"({{"paperMm":{},"blocks":[{}]{}}})", paper, blocks, extra);
}

std::string image_block(const print_test::Bytes& file, int pct) {
  return fmt::format(R"({{"type":"image","base64":"{}","widthPct":{}}})", print_test::base64(file), pct);
}

TEST(RenderQr, ScannableAtTheComputedScaleAndPlace) {
  struct Case {
    int paper;
    std::string data;
    std::uint32_t modules, scale;
  };
  const Case cases[] = {
      {80, "HELLO", 21, 8},                                      // Q = 260: 260 / 29
      {80, "https://kavdron.example/r/abc", 29, 7},              // version 3: 260 / 37
      {58, "HELLO", 21, 7},                                      // Q = 225
      {58, "https://kavdron.example/receipt/2024-000123?s=1", 33, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const Canvas canvas = render(doc(c.paper, fmt::format(R"({{"type":"qr","data":"{}"}})", c.data)));
    const std::uint32_t size = c.modules * c.scale;
    const std::uint32_t x0 = (canvas.width() - size) / 2;
    EXPECT_EQ(ink_box(canvas), (Box{x0, 0, x0 + size, size}));
    EXPECT_EQ(canvas.height(), size);
    const auto symbols = print_test::scan(canvas);
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].type, "QR-Code");
    EXPECT_EQ(symbols[0].data, c.data);
  }
}

TEST(RenderQr, TooLongDataDrawsNothingAndKeepsTheCursor) {
  const Canvas canvas = render(doc(80, fmt::format(R"({{"type":"text","text":"a"}},{{"type":"qr","data":"{}"}},{{"type":"divider"}})",
                                                   std::string(2332, 'x'))));
  // The divider follows the text's line directly.
  EXPECT_EQ(canvas.height(), 31u + 8u);
}

TEST(RenderQr, SymbolWiderThanANarrowLabelIsSkippedLikeTooLongData) {
  // A 20 mm label holds 160 dots: 149 modules still fit at one dot each, 169 do not.
  struct Case {
    std::size_t length;
    std::uint32_t ink_rows;  // from the first divider's dashes to the last one's
  };
  const Case cases[] = {{1600, 6 + 2 + 149 + 8}, {2000, 6 + 2 + 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const Canvas page = render(doc(58, fmt::format(R"({{"type":"divider"}},{{"type":"qr","data":"{}"}},{{"type":"divider"}})",
                                                   std::string(c.length, 'x')),
                                   R"(,"label":{"heightMm":40,"widthMm":20})"));
    const Box ink = ink_box(page);
    EXPECT_EQ(ink.y1 - ink.y0, c.ink_rows);
    // Nothing strays outside the label's 160 dots, 14 bytes in from the paper's edge.
    EXPECT_GE(ink.x0, 112u);
    EXPECT_LE(ink.x1, 112u + 160u);
  }
}

TEST(RenderBarcode, ScannableWithBarsSizedAndCentred) {
  struct Case {
    int paper;
    std::string data;
    std::string extra;
    std::uint32_t module, height;
  };
  // "KV-000123": start, 9 characters, check and stop = 134 modules.
  const Case cases[] = {
      {80, "KV-000123", "", 3, 64},
      {58, "KV-000123", R"(,"heightDots":5)", 2, 16},
      {80, "KV-000123", R"(,"heightDots":1000)", 3, 400},
      {58, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", R"(,"heightDots":80)", 1, 80},  // 321 modules
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + c.extra);
    const Canvas canvas = render(doc(c.paper, fmt::format(R"({{"type":"barcode","data":"{}"{}}})", c.data, c.extra)));
    const std::uint32_t modules = 11 * (static_cast<std::uint32_t>(c.data.size()) + 2) + 13;
    const std::uint32_t width = modules * c.module;
    const std::uint32_t x0 = (canvas.width() - width) / 2;
    EXPECT_EQ(ink_box(canvas, 0, c.height), (Box{x0, 0, x0 + width, c.height}));
    // Four white rows, then the value line.
    EXPECT_TRUE(ink_box(canvas, c.height, c.height + 4).empty());
    EXPECT_FALSE(ink_box(canvas, c.height + 4).empty());
    const auto symbols = print_test::scan(canvas);
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].type, "CODE-128");
    EXPECT_EQ(symbols[0].data, c.data);
  }
}

TEST(RenderBarcode, EveryPrintableCharacterScansBack) {
  // Six barcodes of up to 16 characters carry U+0020 to U+007E, each data symbol of set B once.
  for (int first = ' '; first <= '~'; first += 16) {
    std::string data;
    for (int c = first; c < first + 16 && c <= '~'; ++c) data += static_cast<char>(c);
    SCOPED_TRACE(data);
    const nlohmann::json block = {{"type", "barcode"}, {"data", data}, {"showValue", false}};
    const auto symbols = print_test::scan(render(doc(80, block.dump())));
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].type, "CODE-128");
    EXPECT_EQ(symbols[0].data, data);
  }
}

TEST(RenderBarcode, ValueLineAndItsFallbacks) {
  // Without the value nothing follows the bars.
  EXPECT_EQ(render(doc(80, R"({"type":"barcode","data":"123","showValue":false})")).height(), 64u);
  // Data that set B cannot carry, or that is too wide, prints only the value line.
  const std::string wide(60, 'W');  // 60 characters: 673 modules > 568
  for (const std::string& data : {std::string("Caf\u00e9"), wide, std::string()}) {
    SCOPED_TRACE(data);
    const Canvas canvas = render(doc(80, fmt::format(R"({{"type":"barcode","data":"{}","showValue":false}},{{"type":"divider"}})", data)));
    EXPECT_TRUE(print_test::scan(canvas).empty());
    // The value line advances 26 dots; the divider's dashes sit 6 below that.
    EXPECT_EQ(canvas.height(), 26u + 8u);
    const Box text = ink_box(canvas, 0, 26);
    if (data.empty()) {
      EXPECT_TRUE(text.empty());
    } else if (data == wide) {
      EXPECT_EQ(text.x0, 4u);  // wider than the text width: starts at the margin
    } else {
      EXPECT_GE(text.x0, 4u);
      EXPECT_LE(text.x1, 576u - 4u);
    }
  }
}

TEST(RenderText, RightAlignedTextNeverInksPastTheMargin) {
  for (int paper : {58, 80}) {
    for (const char* size : {"small", "normal", "large", "huge"}) {
      for (const char* right : {"$1,234.50", "12.00", "TOTAL", "Qty 7", "EUR 0.99", "-10%"}) {
        SCOPED_TRACE(fmt::format("{} {} {}", paper, size, right));
        const Canvas canvas = render(doc(paper, fmt::format(
            R"({{"type":"row","left":"Item","right":"{0}","size":"{1}","bold":true}},)"
            R"({{"type":"text","text":"{0}","align":"right","size":"{1}"}})", right, size)));
        const Box box = ink_box(canvas);
        EXPECT_LE(box.x1, canvas.width() - 4);
        EXPECT_GE(box.x1 + 4, canvas.width() - 4);  // and it does reach it
        EXPECT_GE(box.x0, 4u);
      }
    }
  }
}

TEST(RenderText, AlignmentShiftsByTheMeasuredWidth) {
  const std::uint32_t t = 576 - 8;
  const std::uint32_t tw = text::measure("Thank you", false, 23);
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"left", 4}, {"center", 4 + (t - tw) / 2}, {"right", 4 + (t - tw)}};
  const Box left = ink_box(render(doc(80, R"({"type":"text","text":"Thank you"})")));
  for (const auto& [align, x] : cases) {
    SCOPED_TRACE(align);
    const Box b = ink_box(render(doc(80, fmt::format(R"({{"type":"text","text":"Thank you","align":"{}"}})", align))));
    EXPECT_EQ(b.x0 - left.x0, x - 4);
    EXPECT_EQ(b.y0, left.y0);
  }
}

TEST(RenderText, StrikeBarPerSize) {
  struct Case {
    const char* size;
    std::uint32_t top, thickness;
  };
  const Case cases[] = {{"small", 13, 2}, {"normal", 16, 2}, {"large", 22, 3}, {"huge", 31, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // White space wraps to an empty line: only the bar, 0 + 4 dots wide.
    const Canvas canvas = render(doc(80, fmt::format(R"({{"type":"text","text":" ","strike":true,"size":"{}"}})", c.size)));
    EXPECT_EQ(ink_box(canvas), (Box{2, c.top, 6, c.top + c.thickness}));
  }
  // Over a text the bar reaches 2 dots beyond it on both sides, in every line.
  const std::uint32_t tw = text::measure("....", false, 23);
  const Canvas dots = render(doc(80, R"({"type":"text","text":"....\n....","strike":true,"align":"right"})"));
  const std::uint32_t x = 4 + (568 - tw) - 2;
  for (std::uint32_t top : {16u, 16u + 31u}) {
    EXPECT_EQ(ink_box(dots, top, top + 2), (Box{x, top, x + tw + 4, top + 2}));
    EXPECT_TRUE(ink_box(dots, top + 2, top + 4).empty());
  }
}

TEST(RenderRow, LongRightTextGoesBelowTheLeftText) {
  // Right text of more than two thirds of T: left text first, right on its own line.
  const std::string right(40, 'M');
  ASSERT_GT(text::measure(right, false, 23), (2u * 568) / 3);
  const Canvas canvas = render(doc(80, fmt::format(R"({{"type":"row","left":"Gift card","right":"{}"}})", right)));
  const Box first = ink_box(canvas, 0, 31);
  const Box second = ink_box(canvas, 31, 62);
  EXPECT_LT(first.x1, 200u);  // only "Gift card"
  EXPECT_FALSE(second.empty());
  EXPECT_LE(canvas.height(), 62u);
  // A right text wider than R but within T ends at the right margin on its own line,
  // and the left text above it wraps at the whole text width, not beside it.
  const std::string wide_right(28, 'M');
  const std::uint32_t rw_wide = text::measure(wide_right, false, 23);
  ASSERT_GT(rw_wide, (2u * 568) / 3);
  ASSERT_LE(rw_wide, 568u);
  const std::string left = "Olive oil, extra virgin, cold pressed, 750 ml bottle, pack of six bottles";
  ASSERT_EQ(text::wrap(left, false, 568, 23).size(), 2u);
  const Canvas below = render(doc(80, fmt::format(R"({{"type":"row","left":"{}","right":"{}"}})", left, wide_right)));
  EXPECT_GT(ink_box(below, 0, 31).x1, 576u - 22 - rw_wide);
  const Box own_line = ink_box(below, 62, 93);
  EXPECT_LE(own_line.x1, 576u - 4);
  EXPECT_GE(own_line.x1 + 4, 576u - 4);
  EXPECT_GE(own_line.x0, 4u + (568 - rw_wide));

  // A short right text shares the first line; the left text wraps before it.
  const Canvas shared = render(doc(80, R"({"type":"row","left":"Very long product name that needs more than one line on a receipt","right":"9.99"})"));
  const std::uint32_t rw = text::measure("9.99", false, 23);
  const Box line1 = ink_box(shared, 0, 31);
  EXPECT_LE(line1.x1, 576u - 4);
  EXPECT_GT(shared.height(), 31u);
  const Box left_part = ink_box(shared, 0, 31);
  (void)left_part;
  // Nothing of the left text reaches into the 14-dot gap before the right column.
  for (std::uint32_t y = 0; y < shared.height(); ++y)
    for (std::uint32_t x = 576 - 4 - rw - 14; x < 576 - 4 - rw; ++x) EXPECT_FALSE(shared.get(x, y)) << x << "," << y;
}

TEST(RenderImage, SizeAndPlace) {
  struct Case {
    int paper;
    int w, h, pct;
    std::uint32_t tw, th;
  };
  const Case cases[] = {
      {80, 10, 10, 100, 40, 40},    // never enlarged more than four times
      {80, 400, 200, 50, 288, 144},
      {80, 400, 200, 0, 57, 28},    // at least 10 percent
      {58, 1000, 10, 100, 384, 3},
      {58, 10, 5000, 100, 40, 1200},  // at most 1200 rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.pct << "%");
    const Canvas canvas =
        render(doc(c.paper, image_block(print_test::png(Pixels(c.w, c.h, 0, 0, 0)), c.pct) + R"(,{"type":"divider"})"));
    const std::uint32_t x0 = (canvas.width() - c.tw) / 2;
    EXPECT_EQ(ink_box(canvas, 0, c.th), (Box{x0, 0, x0 + c.tw, c.th}));
    // The cursor moves by the height and 6 more; the divider's dashes come 6 below.
    EXPECT_EQ(ink_box(canvas, c.th).y0, c.th + 6 + 6);
  }
}

TEST(RenderImage, TransparentAreasAndUnreadableDataLeaveNoTrace) {
  const Pixels clear(20, 20, 0, 0, 0, 0);
  const std::string blocks[] = {
      image_block(print_test::png(clear), 100),
      R"({"type":"image","base64":"not base64!"})",
      R"({"type":"image","base64":"R0lGODlhAQABAAAAACw="})",  // GIF
      R"({"type":"image","base64":""})",
  };
  for (const std::string& b : blocks) {
    SCOPED_TRACE(b.substr(0, 60));
    const Canvas canvas = render(doc(80, R"({"type":"divider"},)" + b + R"(,{"type":"divider"})"));
    if (b == blocks[0]) {
      EXPECT_EQ(canvas.height(), 14u + 80u + 6u + 8u);  // white, but it takes its place
    } else {
      EXPECT_EQ(canvas.height(), 14u + 8u);  // no gap
    }
  }
}

TEST(RenderImage, FloydSteinbergDiffusion) {
  // 144 pixels at 25 percent of 576 dots: drawn pixel for pixel, no resizing.
  const Canvas canvas = render(doc(80, image_block(print_test::png(Pixels(144, 2, 100, 100, 100)), 25)));
  const std::uint32_t x0 = (576 - 144) / 2;
  std::string rows[2];
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) rows[y] += canvas.get(x0 + x, y) ? '#' : '.';
  // Worked by hand from grey 100: the right neighbour gets 7/16, the row below
  // 3/16, 5/16 and 1/16 of each error.
  EXPECT_EQ(rows[0], "#.##.##.");
  EXPECT_EQ(rows[1], "#.#.#.##");
}

TEST(RenderImage, WebpAndJpegToo) {
  for (const auto& file : {print_test::webp(Pixels(16, 8, 0, 0, 0)), print_test::jpeg(Pixels(16, 8, 0, 0, 0))}) {
    const Canvas canvas = render(doc(58, image_block(file, 100)));
    EXPECT_EQ(ink_box(canvas), (Box{(384 - 64) / 2, 0, (384 - 64) / 2 + 64, 32}));
  }
}

TEST(RenderLayout, DividerSpacesAndTrim) {
  const Canvas divider = render(doc(80, R"({"type":"divider"})"));
  ASSERT_EQ(divider.height(), 8u);
  std::string dashes;
  for (std::uint32_t x = 0; x < 576; ++x) dashes += divider.get(x, 6) ? '-' : ' ';
  EXPECT_EQ(dashes.substr(0, 24), "    ------    ------    ");
  EXPECT_EQ(dashes.substr(560), "    ------      ");
  for (std::uint32_t x = 0; x < 576; ++x) EXPECT_EQ(divider.get(x, 7), divider.get(x, 6));

  // Trailing spaces do not lengthen a receipt; space between two blocks does, capped at 400.
  EXPECT_EQ(render(doc(80, R"({"type":"divider"},{"type":"space","dots":50})")).height(), 8u);
  EXPECT_EQ(render(doc(80, R"({"type":"divider"},{"type":"space","dots":50},{"type":"divider"})")).height(), 14u + 50 + 8);
  EXPECT_EQ(render(doc(80, R"({"type":"divider"},{"type":"space","dots":100000},{"type":"divider"})")).height(), 14u + 400 + 8);
  EXPECT_EQ(render(doc(80, R"({"type":"space","dots":80},{"type":"text","text":""})")).height(), 0u);
  EXPECT_EQ(render(doc(80, "")).height(), 0u);
}

TEST(RenderLabel, PageCentredOnThePaperAndCutAtTheBottom) {
  const print_test::Bytes black = print_test::png(Pixels(10, 10, 0, 0, 0));
  // 40 x 40 dots of content on a 40 mm wide, 20 mm tall label on 80 mm paper.
  const Canvas page = render(doc(80, image_block(black, 100), R"(,"label":{"heightMm":20,"widthMm":40})"));
  EXPECT_EQ(page.width(), 576u);
  EXPECT_EQ(page.height(), 160u);
  // Content 320 wide sits 16 bytes in; the image is centred in it; rows centred on the page.
  EXPECT_EQ(ink_box(page), (Box{128 + 140, 60, 128 + 180, 100}));

  // Taller than the page: the top of the content stays, the bottom is cut off.
  // 96 pixels at 25 percent of 384 dots: no resizing blurs the edge.
  Pixels tall(96, 120, 0, 0, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 96; ++x) tall.put(x, y, 255, 255, 255);
  const Canvas cut = render(doc(58, image_block(print_test::png(tall), 25), R"(,"label":{"heightMm":10})"));
  EXPECT_EQ(cut.height(), 80u);
  EXPECT_EQ(ink_box(cut), (Box{144, 40, 240, 80}));

  // Nothing drawn: a blank page.
  const Canvas blank = render(doc(58, "", R"(,"label":{"heightMm":40})"));
  EXPECT_EQ(blank.height(), 320u);
  EXPECT_TRUE(ink_box(blank).empty());
}

}  // namespace

namespace {

TEST(RenderReceipt, TypicalReceiptKeepsItsCodesReadable) {
  // Run from the test's source directory (ctest sets it).
  std::ifstream in("data/receipt.json", std::ios::binary);
  ASSERT_TRUE(in) << "data/receipt.json";
  std::ostringstream text;
  text << in.rdbuf();
  const Canvas canvas = render(text.str());
  EXPECT_GT(canvas.height(), 1000u);
  auto symbols = print_test::scan(canvas);
  std::sort(symbols.begin(), symbols.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].type, "CODE-128");
  EXPECT_EQ(symbols[0].data, "2024000123");
  EXPECT_EQ(symbols[1].type, "QR-Code");
  EXPECT_EQ(symbols[1].data, "https://kavdron.example/r/2024-000123");
  // Nothing inks the outer 2 dots (strike bars reach 2 dots beyond the text).
  for (std::uint32_t y = 0; y < canvas.height(); ++y)
    for (std::uint32_t x : {0u, 1u, 574u, 575u}) ASSERT_FALSE(canvas.get(x, y)) << x << "," << y;
}

TEST(RenderLayout, DocumentLongerThanTenMetresIsRefused) {
  struct Case {
    const char* name;
    std::string blocks;
  };
  std::string spaces;
  for (int i = 0; i < 100000; ++i) spaces += std::string(i ? "," : "") + R"({"type":"space","dots":400})";
  auto newlines = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\\n";
    return s;
  };
  const Case cases[] = {
      {"100000 space blocks", spaces},
      {"one text of 2 million lines", R"({"type":"text","text":")" + newlines(2'000'000) + "x\"}"},
      {"one row with a long left text", R"({"type":"row","left":")" + newlines(200'000) + R"(x","right":"1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = kavdron_print_core::escpos::build_print_job(doc(80, c.blocks));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(kavdron_print_core::error::code_text(r.error().code), "invalid_document");
    EXPECT_EQ(r.error().message, "The receipt could not be prepared (longer than 10 m of paper).");
  }
  // Just inside the limit still prints.
  std::string within;
  for (int i = 0; i < 199; ++i) within += R"({"type":"space","dots":400},)";
  EXPECT_TRUE(kavdron_print_core::escpos::build_print_job(doc(80, within + R"({"type":"divider"})")).ok());
}

}  // namespace
