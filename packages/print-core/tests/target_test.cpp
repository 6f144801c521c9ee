/*
 * Checks how a printer target is decoded from JSON: which texts give a network, USB or BLE target,
 * and the exact message for each one refused. Both tests send their table rows through
 * as_argument(), which parses first and decodes second.
 */
#include <gtest/gtest.h>

#include "kavdron_print_core/target.hpp"

namespace {

// A command's argument arrives parsed, so its errors carry no position.
template <class T>
platform::Result<T, std::string> as_argument(std::string_view text) {
  auto v = platform::json::parse(text);
  // Malformed JSON ends here with the parser's error; decode() only gets to see a well-formed
  // value.
  if (!v) return platform::err(std::move(v).error());
  return platform::json::decode<T>(*v);
}


using kavdron_print_core::PrinterTarget;
namespace target = kavdron_print_core::target;

// Records a failure without stopping and returns a default target, so the caller's loop goes on to
// the next row.
PrinterTarget decode_ok(std::string_view text) {
  auto t = as_argument<PrinterTarget>(text);
  EXPECT_TRUE(t) << text << ": " << (t ? "" : t.error());
  return t ? *t : PrinterTarget{};
}

// Member order is free and unknown members are skipped. An absent or null id becomes nullopt,
// whereas 0 is a real id and must stay distinct from it; 0 and 65535 are the two ends of the u16
// range.
TEST(PrinterTargetJson, DecodesEachKind) {
  struct Case {
    const char* text;
    PrinterTarget want;
  } cases[] = {
      {R"({"address":"192.168.1.50","extra":[1],"kind":"network"})", {target::Network{"192.168.1.50"}}},
      {R"({"kind":"usb","name":"TM-T20"})", {target::Usb{"TM-T20", std::nullopt, std::nullopt}}},
      {R"({"kind":"usb","name":"TM","vendorId":1208,"productId":null})", {target::Usb{"TM", 1208, std::nullopt}}},
      {R"({"kind":"usb","name":"TM","vendorId":0,"productId":65535})", {target::Usb{"TM", 0, 65535}}},
      // The listing's snake_case ids are not the target's.
      {R"({"kind":"usb","name":"TM","vendor_id":1208,"product_id":3605})", {target::Usb{"TM", std::nullopt, std::nullopt}}},
      {R"({"id":"AA:BB","kind":"ble"})", {target::Ble{"AA:BB"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_ok(c.text), c.want) << c.text;
}

// Kinds match by exact case, and a repeated member is refused even when both values agree, as with
// `kind` here.
TEST(PrinterTargetJson, RefusesWhatIsNotATarget) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"kind":"usb","name":"TM","vendorId":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"Network","address":"x"})", "unknown variant `Network`, expected one of `usb`, `network`, `ble`"},
      {R"({"address":"x"})", "missing field `kind`"},
      {R"({"kind":"network"})", "missing field `address`"},
      {R"({"kind":"ble","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"usb","name":"TM","vendorId":1.5})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"kind":"usb","name":"TM","vendorId":"1208"})", "invalid type: string \"1208\", expected u16"},
      {R"({"kind":"network","address":"a","address":"b"})", "duplicate field `address`"},
      {R"({"kind":"network","kind":"network","address":"a"})", "duplicate field `kind`"},
  };
  for (const auto& c : cases) {
    auto t = as_argument<PrinterTarget>(c.text);
    // Has to be an ASSERT, since the next line reads an error that exists only in a failed result.
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

}  // namespace
