/*
 * Checks three helpers that need no network: decoding a JSON body, looking up a reason phrase and
 * percent-encoding text. Each test passes literal input to a free function and compares what comes
 * back, so the tests share no state and can run in any order. Decoding failures are checked by
 * kind and by text.
 */
#include "platform/http/body.hpp"
#include "platform/http/reason.hpp"

#include <gtest/gtest.h>

namespace {

TEST(JsonBody, DecodesOneValueAndNamesTheFailure) {
  auto ok = platform::http::json_body(" {\"b\":1,\"a\":[true,null]} \n");
  ASSERT_TRUE(ok);
  // Keys come out sorted and without spaces, although the input has "b" first.
  EXPECT_EQ(ok->dump(), "{\"a\":[true,null],\"b\":1}");
  EXPECT_EQ(platform::http::json_body("{\"k\":1,\"k\":2}")->at("k"), 2);  // the last of a repeated key

  for (const char* bad : {"", "  ", "{", "<html></html>", "1 2"}) {
    auto r = platform::http::json_body(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, platform::http::Error::Kind::Decode);
    EXPECT_TRUE(r.error().text.starts_with("error decoding response body: ")) << r.error().text;
  }
}

TEST(JsonBody, RefusesNestingDeeperThanTheLimitInsteadOfOverflowingTheStack) {
  // Puts `inner` at the centre: nested(2, "[", "]") gives "[[]]". Objects need it, as {"k":}
  // without a value is not JSON.
  auto nested = [](int depth, std::string_view open, std::string_view close, std::string_view inner = "") {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // Arrays and objects count together: one "[" around 127 objects makes 128 levels, the deepest
  // accepted.
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {nested(128, "[", "]"), true},
      {"[" + nested(127, "{\"k\":", "}", "1") + "]", true},
      {nested(129, "[", "]"), false},
      {nested(200000, "[", "]"), false},  // written out recursively, this would crash
      {"[\"" + std::string(1000, '[') + "\"]", true},  // brackets inside a string do not nest
      {"[\"\\\"" + std::string(1000, '[') + "\"]", true},  // nor after an escaped quote
  };
  for (const auto& c : cases) {
    auto r = platform::http::json_body(c.body);
    ASSERT_EQ(static_cast<bool>(r), c.ok) << c.body.substr(0, 40);
    if (c.ok) {
      // The round trip is exact because the bodies are written without spaces.
      EXPECT_EQ(r->dump(), c.body);
    } else {
      EXPECT_EQ(r.error().kind, platform::http::Error::Kind::Decode);
      EXPECT_EQ(r.error().text, "error decoding response body: recursion limit exceeded");
    }
  }
}

TEST(ReasonPhrase, StandardCodesAndUnknownOnes) {
  struct Case {
    int status;
    const char* phrase;
  } cases[] = {{200, "OK"}, {204, "No Content"}, {401, "Unauthorized"}, {404, "Not Found"},
               {429, "Too Many Requests"}, {502, "Bad Gateway"}, {599, ""}, {0, ""}, {299, ""}};
  for (const auto& c : cases) EXPECT_EQ(platform::http::reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace

#include "platform/http/url.hpp"

namespace {

TEST(PercentEncode, LeavesOnlyUnreservedBytes) {
  EXPECT_EQ(platform::http::percent_encode("abcXYZ019-._~"), "abcXYZ019-._~");
  // The percent sign is encoded too, so encoding a text twice changes it twice.
  EXPECT_EQ(platform::http::percent_encode("a&b=c d#e?f/g+h%"), "a%26b%3Dc%20d%23e%3Ff%2Fg%2Bh%25");
  EXPECT_EQ(platform::http::percent_encode("\r\n\xC3\xA9"), "%0D%0A%C3%A9");
}

}  // namespace
