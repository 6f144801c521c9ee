/*
 * Pins how a JSON receipt becomes a typed document and how a bad one is turned down. Refusals go
 * through the full job builder, which decodes first, then checks the paper width, then the label
 * limits, and stops at the first problem. Defaults are read from the decoded document itself,
 * since the printed bytes would not show them directly. The exact wording and column of a message
 * are part of what is tested, so a change in the parser's reporting shows up here.
 */
#include <gtest/gtest.h>

#include <variant>

#include "kavdron_print_core/doc.hpp"
#include "kavdron_print_core/escpos.hpp"

namespace {

using kavdron_print_core::Block;
using kavdron_print_core::PrintDoc;
using kavdron_print_core::build_print_job;
namespace doc = kavdron_print_core::doc;

// Builds the complete sentence around a reason from literal text, independent of the library's own
// wording, so a changed sentence fails the refusal cases.
std::string refused(const char* reason) {
  return std::string("The receipt could not be prepared (") + reason + ").";
}

TEST(PrintDocDecode, RefusedDocumentsNameTheFirstProblemAndYieldNoBytes) {
  struct Case {
    const char* json;
    std::string message;
  };
  // Columns count from 1. A bad or repeated value is reported at its last character: in the third
  // case the second 58 fills columns 25 and 26, giving 26. A missing field is reported at the
  // closing brace of the record that lacks it, as in the first case, whose brace is character 13.
  // Label refusals carry no column, because they come after parsing, and they name height and
  // copies even when offset or width is what broke the limit; an absent copies shows as 1.
  const Case cases[] = {
      {R"({"blocks":[]})", refused("missing field `paperMm` at line 1 column 13")},
      {R"({"paperMm":80})", refused("missing field `blocks` at line 1 column 14")},
      {R"({"paperMm":80,"paperMm":58,"blocks":[]})", refused("duplicate field `paperMm` at line 1 column 26")},
      {R"({"paperMm":300,"blocks":[]})", refused("invalid value: integer `300`, expected u8 at line 1 column 14")},
      {R"({"paperMm":-1,"blocks":[]})", refused("invalid value: integer `-1`, expected u8 at line 1 column 13")},
      {R"({"paperMm":80.0,"blocks":[]})", refused("invalid type: floating point `80.0`, expected u8 at line 1 column 15")},
      {R"({"paperMm":"80","blocks":[]})", refused("invalid type: string \"80\", expected u8 at line 1 column 15")},
      {R"({"paperMm":80,"blocks":{}})", refused("invalid type: map, expected a sequence at line 1 column 25")},
      {R"({"paperMm":80,"blocks":[],"cut":null})", refused("invalid type: null, expected a boolean at line 1 column 36")},
      {R"({"paperMm":80,"blocks":[{"text":"a"}]})", refused("missing field `type` at line 1 column 36")},
      {R"({"paperMm":80,"blocks":[{"type":"text","type":"row","text":"a"}]})", refused("duplicate field `type` at line 1 column 51")},
      {R"({"paperMm":80,"blocks":[{"type":"Text","text":"a"}]})",
       refused("unknown variant `Text`, expected one of `text`, `row`, `divider`, `space`, `qr`, `barcode`, `image` at line 1 column 38")},
      {R"({"paperMm":80,"blocks":[{"type":"text"}]})", refused("missing field `text` at line 1 column 39")},
      {R"({"paperMm":80,"blocks":[{"type":"text","text":"a","text":"b"}]})", refused("duplicate field `text` at line 1 column 60")},
      {R"({"paperMm":80,"blocks":[{"type":"text","text":"a","size":"xl"}]})",
       refused("unknown variant `xl`, expected one of `small`, `normal`, `large`, `huge` at line 1 column 61")},
      {R"({"paperMm":80,"blocks":[{"type":"text","text":"a","align":"middle"}]})",
       refused("unknown variant `middle`, expected one of `left`, `center`, `right` at line 1 column 66")},
      {R"({"paperMm":80,"blocks":[{"type":"row","left":"a"}]})", refused("missing field `right` at line 1 column 49")},
      {R"({"paperMm":80,"blocks":[{"type":"space"}]})", refused("missing field `dots` at line 1 column 40")},
      {R"({"paperMm":80,"blocks":[{"type":"space","dots":4294967296}]})",
       refused("invalid value: integer `4294967296`, expected u32 at line 1 column 57")},
      {R"({"paperMm":80,"blocks":[{"type":"qr"}]})", refused("missing field `data` at line 1 column 37")},
      {R"({"paperMm":80,"blocks":[{"type":"barcode","data":"1","heightDots":-5}]})",
       refused("invalid value: integer `-5`, expected u32 at line 1 column 68")},
      {R"({"paperMm":80,"blocks":[{"type":"image","base64":"","widthPct":256}]})",
       refused("invalid value: integer `256`, expected u8 at line 1 column 66")},
      {R"({"paperMm":80,"blocks":[],"label":{}})", refused("missing field `heightMm` at line 1 column 36")},
      {R"({"paperMm":80,"blocks":[],"label":{"heightMm":70000}})",
       refused("invalid value: integer `70000`, expected u16 at line 1 column 51")},
      {R"({"paperMm":80,"blocks":[]} x)", refused("trailing characters at line 1 column 28")},
      // Decoding comes first, then the paper width, then the label.
      {R"({"paperMm":57,"blocks":[{"type":"nope"}]})",
       refused("unknown variant `nope`, expected one of `text`, `row`, `divider`, `space`, `qr`, `barcode`, `image` at line 1 column 38")},
      {R"({"paperMm":57,"blocks":[]})", refused("paper width 57mm")},
      {R"({"paperMm":90,"blocks":[],"label":{"heightMm":9}})", refused("paper width 90mm")},
      {R"({"paperMm":58,"blocks":[],"label":{"heightMm":9}})", refused("label 9mm \u00d7 1 copies")},
      {R"({"paperMm":58,"blocks":[],"label":{"heightMm":151}})", refused("label 151mm \u00d7 1 copies")},
      {R"({"paperMm":58,"blocks":[],"label":{"heightMm":40,"copies":0}})", refused("label 40mm \u00d7 0 copies")},
      {R"({"paperMm":58,"blocks":[],"label":{"heightMm":40,"copies":501}})", refused("label 40mm \u00d7 501 copies")},
      {R"({"paperMm":58,"blocks":[],"label":{"heightMm":40,"offsetMm":61}})", refused("label 40mm \u00d7 1 copies")},
      {R"({"paperMm":58,"blocks":[],"label":{"heightMm":40,"widthMm":19}})", refused("label 40mm \u00d7 1 copies")},
      {R"({"paperMm":58,"blocks":[],"label":{"heightMm":40,"widthMm":49}})", refused("label 40mm \u00d7 1 copies")},
      {R"({"paperMm":80,"blocks":[],"label":{"heightMm":40,"widthMm":73}})", refused("label 40mm \u00d7 1 copies")},
  };
  // Each document must fail as a whole: there is no partial job for a receipt that has some good
  // blocks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto bytes = build_print_job(c.json);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().code, kavdron_print_core::error::Code::invalid_document);
    EXPECT_EQ(bytes.error().message, c.message);
    // The reason is already inside the message, so repeating it as detail would show it twice.
    EXPECT_FALSE(bytes.error().detail.has_value());
  }
}

// Counterpart of the label refusals, one step inside the limits: height 10 to 150 mm, copies 1 to
// 500, offset up to 60 mm, width from 20 mm. The upper width depends on the paper, 48 mm on 58 mm
// paper and 72 mm on 80 mm paper. A null label or offsetMm counts as absent, unlike a null cut,
// which is refused.
TEST(PrintDocDecode, LimitsThemselvesAreAccepted) {
  const char* accepted[] = {
      R"({"paperMm":58,"blocks":[],"label":{"heightMm":10}})",
      R"({"paperMm":58,"blocks":[],"label":{"heightMm":150,"copies":500}})",
      R"({"paperMm":58,"blocks":[],"label":{"heightMm":40,"copies":1,"offsetMm":60,"widthMm":20}})",
      R"({"paperMm":58,"blocks":[],"label":{"heightMm":40,"widthMm":48}})",
      R"({"paperMm":80,"blocks":[],"label":{"heightMm":40,"widthMm":72,"offsetMm":null}})",
      R"({"paperMm":80,"blocks":[],"label":null})",
  };
  for (const char* json : accepted) {
    SCOPED_TRACE(json);
    EXPECT_TRUE(build_print_job(json).ok());
  }
}

TEST(PrintDocDecode, DefaultsOfEveryRecord) {
  // Besides leaving out optional fields, this input carries unknown ones, in the divider and at
  // the top level. They must be skipped, including a nested array, without disturbing the blocks
  // after them.
  auto d = doc::decode(R"({"paperMm":58,"blocks":[
      {"type":"text","text":"a"},
      {"type":"row","left":"l","right":"r"},
      {"type":"divider","text":"ignored","extra":[1,2]},
      {"type":"barcode","data":"1","heightDots":null},
      {"type":"image","base64":""}],
    "label":{"heightMm":40},"unknown":true})");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_TRUE(d->cut);
  // Asserted and not just expected, because the lines below index up to block 4 and would run past
  // the end of a shorter list.
  ASSERT_EQ(d->blocks.size(), 5u);
  // std::get throws if the block holds another kind, so these lines also check that order and type
  // came through.
  const auto& t = std::get<Block::Text>(d->blocks[0].kind);
  EXPECT_EQ(t.align, doc::Align::left);
  EXPECT_EQ(t.size, doc::Size::normal);
  EXPECT_FALSE(t.bold);
  EXPECT_FALSE(t.strike);
  const auto& r = std::get<Block::Row>(d->blocks[1].kind);
  EXPECT_EQ(r.size, doc::Size::normal);
  EXPECT_FALSE(r.bold);
  EXPECT_TRUE(std::holds_alternative<Block::Divider>(d->blocks[2].kind));
  const auto& b = std::get<Block::Barcode>(d->blocks[3].kind);
  // An explicit null leaves the height unset, just as a missing field would. The choice of a
  // height is thus left to later code and not fixed while decoding.
  EXPECT_FALSE(b.height_dots.has_value());
  EXPECT_TRUE(b.show_value);
  EXPECT_EQ(std::get<Block::Image>(d->blocks[4].kind).width_pct, 50);
  ASSERT_TRUE(d->label.has_value());
  EXPECT_EQ(d->label->copies, 1);
  EXPECT_FALSE(d->label->cut_each);
  EXPECT_TRUE(d->label->lead);
  EXPECT_TRUE(d->label->tail);
  EXPECT_FALSE(d->label->width_mm.has_value());
  // Unset width and offset stay distinguishable from a given 0, which is why they are optional and
  // have no default number here.
  EXPECT_FALSE(d->label->offset_mm.has_value());

  // The first document proved that cut defaults to true, so an explicit false has to be seen to
  // get through. Without a label field the optional stays empty, which is what separates a receipt
  // from a label job.
  auto off = doc::decode(R"({"paperMm":80,"blocks":[],"cut":false})");
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->cut);
  EXPECT_FALSE(off->label.has_value());
}

TEST(PrintDocWidth, OnlyTheTwoPaperWidthsPrint) {
  // Both are 8 dots per printable millimetre: 384 / 8 = 48 mm on 58 mm paper and 576 / 8 = 72 mm
  // on 80 mm paper, the same figures as the widest labels.
  EXPECT_EQ(*PrintDoc::width_dots(58), 384u);
  EXPECT_EQ(*PrintDoc::width_dots(80), 576u);
  // The neighbours of both widths and the ends of the 8-bit range: there is no rounding to the
  // nearest paper.
  for (int mm : {0, 57, 59, 79, 81, 90, 255}) {
    auto w = PrintDoc::width_dots(static_cast<std::uint8_t>(mm));
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message, "The receipt could not be prepared (paper width " + std::to_string(mm) + "mm).");
  }
}

}  // namespace
