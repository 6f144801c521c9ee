#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace {

using platform::json::dump_compact;

TEST(JsonWriter, KeyOrder) {
  nlohmann::json sorted;
  sorted["turns"] = nlohmann::json::array();
  sorted["mutations"] = {{{"table", "t"}, {"operation", "upsert"}, {"base", nullptr}}};
  EXPECT_EQ(dump_compact(sorted), R"({"mutations":[{"base":null,"operation":"upsert","table":"t"}],"turns":[]})");

  nlohmann::ordered_json fixed;
  fixed["lsn"] = "0/1";
  fixed["tables"] = nlohmann::ordered_json::array();
  fixed["topup"] = false;
  EXPECT_EQ(dump_compact(fixed), R"({"lsn":"0/1","tables":[],"topup":false})");
}

TEST(JsonWriter, Numbers) {
  struct Case {
    nlohmann::json value;
    const char* text;
  } cases[] = {
      {151.2093, "151.2093"},
      {-33.8688, "-33.8688"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {18446744073709551615u, "18446744073709551615"},
      {INT64_MIN, "-9223372036854775808"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(c.value), c.text);
}

TEST(JsonWriter, TextIsUtf8NotEscaped) {
  EXPECT_EQ(dump_compact(nlohmann::json("sync — a → b é 😀")), "\"sync — a → b é 😀\"");
  EXPECT_EQ(dump_compact(nlohmann::json("q\"\\\n\x01")), R"("q\"\\\n\u0001")");
  // Invalid UTF-8 cannot be written as JSON text; it is replaced instead of failing.
  EXPECT_EQ(dump_compact(nlohmann::json("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(dump_compact(nlohmann::ordered_json("\xC3")), "\"\xEF\xBF\xBD\"");
}

TEST(JsonWriter, ParsedTextRoundTrips) {
  const char* text = R"({"a":[1,-2,1.5,1.0,"é",null,true],"b":{"c":18446744073709551615}})";
  auto v = platform::json::parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(dump_compact(platform::json::to_nlohmann(*v)), text);
}

// Every byte that needs an escape, and the ones beside them that do not, at every offset a
// word boundary can fall on: escaped exactly as nlohmann escapes them.
TEST(JsonWriter, StringsAreEscapedAsNlohmannEscapesThem) {
  const std::string specials[] = {"\"", "\\", "\n", "\t", std::string(1, '\0'), "\x01", "\x1f", " ", "!", "#",
                                  "[", "]", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "/"};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 17; ++at) {
      for (std::size_t after : {0, 3, 20}) {
        const std::string text = std::string(at, 'x') + special + std::string(after, 'y');
        SCOPED_TRACE(testing::Message() << "at " << at << ", " << after << " after");
        std::string direct;
        platform::json::append_string(direct, text);
        EXPECT_EQ(direct, dump_compact(nlohmann::json(text)));
      }
    }
  }
}

// Writing a parsed value directly gives the bytes of nlohmann's tree of it: key order,
// repeated keys, numbers, escapes and nesting included.
TEST(JsonWriter, AParsedValueIsWrittenAsItsNlohmannTree) {
  std::string wide = "{";
  for (int k = 40; k > 0; --k) wide += "\"k" + std::to_string(k % 37) + "\":" + std::to_string(k) + ",";
  wide += "\"k0\":0}";
  const std::string texts[] = {
      "null", "true", "false", "0", "-1", "18446744073709551615", "-9223372036854775808", "4.99", "1.0", "-0.0",
      "1e300", "1e-7", "123456789012345678901234567890", R"("")", R"("a\"b\\c\/d\b\f\n\r\t\u0001\u001f\u007f")",
      R"("é€😀")", "[]", "{}", R"([[],{},[{}]])", R"({"b":1,"a":2,"B":3,"é":4,"":5})", R"({"a":1,"a":{"z":[1,{"y":2,"x":3}]}})",
      R"({"id":"line-1-2","qty":2,"unit_price":6.99,"discount":0.0,"name":"Product number 2","now":"2025-03-14T09:05:07.123Z"})",
      wide,
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto v = platform::json::parse(text);
    ASSERT_TRUE(v) << v.error();
    std::string direct;
    platform::json::append_value(direct, *v);
    EXPECT_EQ(direct, dump_compact(platform::json::to_nlohmann(*v)));
  }
  // Built in code: text that is not UTF-8 is replaced the same way.
  platform::json::Value built(platform::json::Members{{"b", std::string("\xff\xfe ok")}, {"a", std::string("x\xc3")}});
  std::string direct;
  platform::json::append_value(direct, built);
  EXPECT_EQ(direct, dump_compact(platform::json::to_nlohmann(built)));
}

}  // namespace
