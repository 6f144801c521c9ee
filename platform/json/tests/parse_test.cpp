/*
 * Checks what the JSON parser accepts, the exact text and position of its errors, and the
 * conversions to and from nlohmann::json. Most tests are tables or loops that feed a text to
 * parse() and compare the result, through error_of or expect_string where only the error or one
 * string matters. The string tests share plain(), column(), kOffsets and kTail: they slide a
 * special byte or sequence along a run of ordinary bytes and work out the expected column from the
 * offset.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/json/value.hpp"

namespace {

using platform::json::Kind;
using platform::json::parse;
using platform::json::Value;

// Any accepted text gives "ok", so a case that wrongly parses shows up as a mismatch against its
// error.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r ? "ok" : r.error();
}

TEST(JsonParse, RefusesWhatIsNotExactlyOneJsonValue) {
  // Columns count bytes from 1 and mostly name the offending byte: in [1,] the bracket is column
  // 4. At the end of the text the column is the number of bytes read, so three spaces give 3 and
  // an empty text 0. Numbers out of range, lone surrogates and bad UTF-8 are placed where the
  // number, escape or sequence starts. The text is a std::string so that one case can hold a NUL
  // byte, given with its length.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "byte order mark not allowed at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 1"},
      {"-1e400", "number out of range at line 1 column 1"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 2"},
      // Invalid UTF-8: a bad continuation, an overlong form, an encoded surrogate,
      // a code point past U+10FFFF, a lone continuation byte, a cut-off sequence.
      {"\"\xC3\x28\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xE0\x80\xAF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"a\x80\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xE2\x82\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\xC3\xA9", "expected value at line 1 column 1"},
      {std::string("[1,\0]", 5), "expected value at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonParse, NumbersKeepTheirIntegerness) {
  struct Case {
    const char* text;
    Kind kind;
    Value value;
  } cases[] = {
      {"0", Kind::UInt, Value(std::uint64_t{0})},
      {"-0", Kind::UInt, Value(std::uint64_t{0})},
      {"42", Kind::UInt, Value(std::uint64_t{42})},
      {"18446744073709551615", Kind::UInt, Value(std::uint64_t{18446744073709551615u})},
      {"18446744073709551616", Kind::Double, Value(18446744073709551616.0)},
      {"-1", Kind::Int, Value(std::int64_t{-1})},
      {"-9223372036854775808", Kind::Int, Value(INT64_MIN)},
      {"-9223372036854775809", Kind::Double, Value(-9223372036854775809.0)},
      {"1.0", Kind::Double, Value(1.0)},
      {"1e2", Kind::Double, Value(100.0)},
      {"1E+2", Kind::Double, Value(100.0)},
      {"-2.5e-1", Kind::Double, Value(-0.25)},
      {"151.2093", Kind::Double, Value(151.2093)},
      {"5e-324", Kind::Double, Value(5e-324)},
      {"1e-400", Kind::Double, Value(0.0)},  // underflow reads as zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse(c.text);
    ASSERT_TRUE(r) << r.error();
    // Kind and value are both needed: -9223372036854775809.0 rounds to the same number as
    // INT64_MIN, so there the kind is what shows that the integer range was left. On the unsigned
    // side the change to Double comes between 2^64-1 and 2^64.
    EXPECT_EQ(r->kind(), c.kind);
    EXPECT_EQ(*r, c.value);
  }
}

TEST(JsonParse, ObjectsKeepMemberOrderAndRepeatedKeys) {
  auto r = parse(R"( {"b": 1, "a": [true, null, "x"], "b": {"c": -3}} )");
  ASSERT_TRUE(r) << r.error();
  const auto& m = r->as_object();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(m[2].first, "b");
  EXPECT_EQ(m[1].second, Value(platform::json::Array{Value(true), Value(), Value("x")}));
  // find() sees the last occurrence, as a general-purpose tree would keep it.
  ASSERT_NE(r->find("b"), nullptr);
  // The first "b" is a number and the last an object, so the type tells which one was found.
  EXPECT_TRUE(r->find("b")->is_object());
  EXPECT_EQ(r->find("zz"), nullptr);
}

TEST(JsonParse, StringEscapesAndRawUtf8) {
  auto r = parse(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00 é€😀")");
  ASSERT_TRUE(r) << r.error();
  // The pair d83d, de00 joins to 0x10000 + (0x3d << 10) + 0x200 = U+1F600, the four bytes F0 9F 98
  // 80. Escaped and raw characters must end up as the same bytes.
  EXPECT_EQ(r->as_string(), "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  auto nul = parse(R"("a\u0000b")");
  ASSERT_TRUE(nul);
  // The length is given because a plain literal would stop at the NUL.
  EXPECT_EQ(nul->as_string(), std::string("a\0b", 3));
}

// Plain string bytes, among them the neighbours of the bytes that end a plain run.
std::string plain(std::size_t n) {
  // Space follows the control characters, ! and # surround the quote, [ and ] the backslash, and
  // 0x7F is the last byte before the non-ASCII ones. The literal is split so that the 0 is not
  // taken as part of the hex escape. Runs start with 'a', which the expected errors below rely on.
  static constexpr std::string_view kBytes = "a !#[]~\x7F" "0Z_b9?{}";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(kBytes[i % kBytes.size()]);
  return s;
}

std::string column(std::size_t c) { return " at line 1 column " + std::to_string(c); }

// The string scan reads whole words where it can: a byte that ends a plain run must be
// seen at every place in a word, and in the first and following words.
constexpr std::size_t kOffsets = 18;
// Long enough that, with eight-byte words, two whole words still follow the byte under test.
constexpr std::size_t kTail = 20;

constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";

// `text` reads as the string `decoded` when `error` is empty, else fails with `error`.
void expect_string(const std::string& text, const std::string& decoded, const std::string& error) {
  // A failed ASSERT leaves only this helper, so the caller's loop goes on with its next case.
  auto r = parse(text);
  if (error.empty()) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->as_string(), decoded);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
}

TEST(JsonParse, EveryByteValueAtEveryOffsetOfAPlainRun) {
  for (std::size_t off = 0; off < kOffsets; ++off) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      SCOPED_TRACE(testing::Message() << "byte " << b << " at offset " << off);
      std::string error;
      // The opening quote is column 1 and the byte under test column off + 2. A quote there ends
      // the string, so the error falls on the tail's first 'a', one column later; a backslash
      // makes that 'a' the bad escape.
      if (c == '"') error = "trailing characters" + column(off + 3);
      else if (c == '\\') error = "invalid escape" + column(off + 3);  // the run goes on with 'a'
      else if (b < 0x20) error = std::string(kControl) + column(off + 2);
      else if (b >= 0x80) error = "invalid UTF-8 in string" + column(off + 2);  // alone, never valid
      expect_string("\"" + plain(off) + c + plain(kTail) + "\"", plain(off) + c + plain(kTail), error);
    }
  }
}

TEST(JsonParse, WhatEndsAPlainRunAtEveryOffset) {
  struct Case {
    std::string inner;     // placed after `off` plain bytes, before a plain tail
    std::string decoded;   // what it reads as, when the string is accepted
    std::string error;     // else the error, its column counted from the inner text
  } cases[] = {
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\\\\", "\\", ""},
      {"\\u20AC", "\xE2\x82\xAC", ""},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\xE2\x82\xAC", "\xE2\x82\xAC", ""},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", ""},
      {std::string(1, '\0'), "", std::string(kControl)},
      {"\t", "", std::string(kControl)},
      {"\x1F", "", std::string(kControl)},
      {"\x80", "", "invalid UTF-8 in string"},
      {"\xFF", "", "invalid UTF-8 in string"},
      {"\xC3\x28", "", "invalid UTF-8 in string"},
      {"\xE2\x82", "", "invalid UTF-8 in string"},
  };
  for (const auto& c : cases) {
    for (std::size_t off = 0; off < kOffsets; ++off) {
      SCOPED_TRACE(testing::Message() << "inner " << testing::PrintToString(c.inner) << " at offset " << off);
      // The column is added only to a real error, since expect_string takes an empty one to mean
      // that the text is accepted.
      expect_string("\"" + plain(off) + c.inner + plain(kTail) + "\"", plain(off) + c.decoded + plain(kTail),
                    c.error.empty() ? "" : c.error + column(off + 2));
    }
  }
  // A quote ends the string and the next one starts after it.
  for (std::size_t off = 0; off < kOffsets; ++off) {
    SCOPED_TRACE(off);
    // Two strings in a row show that the scan stops at the first closing quote and starts afresh;
    // offset 0 makes the first one empty.
    auto r = parse("[\"" + plain(off) + "\",\"" + plain(kTail) + "\"]");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Value(platform::json::Array{Value(plain(off)), Value(plain(kTail))}));
  }
}

TEST(JsonParse, StringsEndingNearTheEndOfTheText) {
  for (std::size_t n = 0; n < kOffsets; ++n) {
    SCOPED_TRACE(n);
    const std::string open = "\"" + plain(n);
    EXPECT_EQ(error_of(open), "EOF while parsing a string" + column(n + 1));
    EXPECT_EQ(error_of(open + "\\"), "EOF while parsing a string" + column(n + 2));
    EXPECT_EQ(error_of(open + "\\u20"), "EOF while parsing a string" + column(n + 5));
    // A cut-off sequence counts as bad UTF-8 at its first byte, not as the end of the text.
    EXPECT_EQ(error_of(open + "\xE2\x82"), "invalid UTF-8 in string" + column(n + 2));
    expect_string(open + "\"", plain(n), "");
    expect_string(open + "\xC3\xA9\"", plain(n) + "\xC3\xA9", "");
  }
}

TEST(JsonParse, NestingIsLimited) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(512)));
  EXPECT_EQ(error_of(nested(513)), "recursion limit exceeded at line 1 column 513");
  // The second brace is refused as a key, so depth plays no part here.
  EXPECT_EQ(error_of(std::string(100000, '{')), "key must be a string at line 1 column 2");
  // The error at bracket 513 shows that parsing stops at the limit, however much deeper the text
  // goes.
  EXPECT_EQ(error_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 513");
}

TEST(JsonParse, ConvertsToAndFromNlohmann) {
  auto r = parse(R"({"z":1,"a":{"k":1,"k":2},"n":18446744073709551615,"m":-5,"d":1.0,"s":"é"})");
  ASSERT_TRUE(r);
  nlohmann::json j = platform::json::to_nlohmann(*r);
  EXPECT_EQ(j["a"]["k"], 2);  // the last of a repeated key
  EXPECT_TRUE(j["n"].is_number_unsigned());
  EXPECT_EQ(j["n"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(j["m"].get<std::int64_t>(), -5);
  EXPECT_TRUE(j["d"].is_number_float());

  nlohmann::ordered_json o = platform::json::to_nlohmann_ordered(*r);
  // The parsed order is kept here; nlohmann::json sorts its keys by default and would put "a"
  // first.
  EXPECT_EQ(o.begin().key(), "z");

  Value back = platform::json::from_nlohmann(j);
  // The number kinds must survive the trip there and back: 1.0 stays a Double although it is
  // whole.
  EXPECT_EQ(back.find("n")->kind(), Kind::UInt);
  EXPECT_EQ(back.find("m")->kind(), Kind::Int);
  EXPECT_EQ(back.find("d")->kind(), Kind::Double);
  EXPECT_EQ(*back.find("s"), Value("é"));
  // Non-negative signed integers come back as UInt, as the parser gives them.
  EXPECT_EQ(platform::json::from_nlohmann(nlohmann::json(7)).kind(), Kind::UInt);
}

}  // namespace
