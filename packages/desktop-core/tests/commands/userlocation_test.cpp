/*
 * Checks the address lookup against a scripted local HTTP server: how coordinates and key are
 * written into the URL, how the first result becomes the answer, and how failures become error
 * text. The fixture starts a fresh server for its test, the test scripts a reply for the geocode
 * path, and the lookup then runs to its end on the calling thread. The key must stay out of errors
 * and logs, so the failure tests search both for a fixed piece of it.
 */
#include "kavdron_desktop_core/commands/userlocation.hpp"

#include <gtest/gtest.h>


#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace {

namespace ul = kavdron_desktop_core::commands::userlocation;
namespace rt = platform::rt;
using kv_test::ScriptedResponse;

// The `&` and `=` need escaping in a query, while the `S3CRET` prefix does not. A search for that
// prefix therefore finds the key in both its raw and its escaped spelling.
constexpr const char* kKey = "S3CRET-k3y&x=1";

TEST(GeocodeQuery, CoordinatesAreShortestRoundTripWithoutExponent) {
  struct Case {
    double v;
    // 0.1 + 0.2 needs all 17 digits to read back as the same double, while 1e21 and 0.0000001 are
    // values whose shortest form would normally use an exponent.
    const char* text;
  } cases[] = {
      {51.5, "51.5"}, {3.0, "3"}, {0.0000001, "0.0000001"}, {-33.8688, "-33.8688"}, {151.2093, "151.2093"},
      {0.0, "0"}, {0.1 + 0.2, "0.30000000000000004"}, {1e21, "1000000000000000000000"}, {-180.0, "-180"},
  };
  for (const auto& c : cases) EXPECT_EQ(ul::format_coordinate(c.v), c.text);
  EXPECT_EQ(ul::geocode_url("http://h", -33.8688, 151.2093, "abc"), "http://h/geocode/v1/json?q=-33.8688,151.2093&key=abc");
  // An unescaped `&` in the key would start a new parameter and a `#` would cut the query off. The
  // comma between the coordinates stays as it is.
  EXPECT_EQ(ul::geocode_url("http://h", 0, 0, "a&b=c d#"), "http://h/geocode/v1/json?q=0,0&key=a%26b%3Dc%20d%23");
}

class Geocode : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  platform::Result<std::string, std::string> lookup(double lat = -33.8688, double lng = 151.2093) {
    return rt::block_on(ul::lookup_address(server.base_url(), lat, lng, kKey));
  }
  kv_test::HttpServer server;
};

TEST_F(Geocode, AnswersTheFirstFormattedAddress) {
  server.on("/geocode/v1/json",
            ScriptedResponse::json(200, R"({"results":[{"formatted":"1 Macquarie St, Sydney","x":1},{"formatted":"other"}],"status":{"code":200}})"));
  auto r = lookup();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "1 Macquarie St, Sydney");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/geocode/v1/json");
  EXPECT_EQ(log[0].query, "q=-33.8688,151.2093&key=S3CRET-k3y%26x%3D1");
}

// An empty list is a successful lookup with no address; a missing `results` field is an error, as
// the failure table below shows.
TEST_F(Geocode, EmptyResultsGiveEmptyText) {
  server.on("/geocode/v1/json", ScriptedResponse::json(200, R"({"results":[]})"));
  auto r = lookup(0, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  EXPECT_EQ(server.requests().at(0).query.substr(0, 6), "q=0,0&");
}

TEST_F(Geocode, FailuresNeverShowTheKey) {
  struct Case {
    ScriptedResponse response;
    // Compared as a prefix, since the decoder may add details after it. Status 599 has no standard
    // reason phrase, so just the number is expected. In the last case the unusable second element
    // fails the whole answer although the first is complete.
    std::string error_start;
  } cases[] = {
      {ScriptedResponse::json(403, R"({"results":[],"status":{"code":403}})"), "geocoding failed: HTTP 403 Forbidden"},
      {ScriptedResponse::json(599, R"({"results":[]})"), "geocoding failed: HTTP 599"},
      {ScriptedResponse::text(200, "<html>oops</html>", "text/html"), "error decoding response body: "},
      {ScriptedResponse::json(200, R"({"status":"ok"})"), "error decoding response body: missing field `results`"},
      {ScriptedResponse::json(200, R"({"results":[{"formatted":1}]})"), "error decoding response body: invalid type"},
      {ScriptedResponse::json(200, R"({"results":[{"formatted":"a"},{}]})"), "error decoding response body: missing field `formatted`"},
  };
  // Trace lets the most detailed messages through, so the capture also sees what a normal run
  // would filter out.
  platform::log::init({.global = platform::log::Level::Trace, .to_stdout = false});
  platform::log::Capture capture;
  for (const auto& c : cases) {
    server.on("/geocode/v1/json", c.response);
    auto r = lookup();
    ASSERT_FALSE(r) << c.error_start;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(r.error().find("S3CRET"), std::string::npos);
  }
  // Copied before the stop, so the lookup can still aim at the address where nothing listens any
  // more. A failed connection takes a different error path from a bad reply.
  std::string base = server.base_url();
  server.stop();
  auto refused = rt::block_on(ul::lookup_address(base, 1, 2, kKey));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("S3CRET"), std::string::npos);
  platform::log::init({});
  EXPECT_FALSE(capture.contains("S3CRET"));
}

// A string where the list belongs makes the decoder quote it in its error, which is how an echoed
// key could reach the page. With `*` as key, masking by repeated replacement until no match is
// left would not end, because the mask contains the key again.
TEST_F(Geocode, AKeyEchoedInTheAnswerIsMaskedWhateverItHolds) {
  struct Case {
    std::string key, echoed;
  } cases[] = {
      {kKey, kKey},
      {kKey, "S3CRET-k3y%26x%3D1"},  // as the request spelled it
      {"*", "*"},                    // a key the mask itself holds
      {"**", "a**b"},
  };
  for (const auto& c : cases) {
    server.on("/geocode/v1/json", ScriptedResponse::json(200, R"({"results":")" + c.echoed + R"("})"));
    auto r = rt::block_on(ul::lookup_address(server.base_url(), 1, 2, c.key));
    ASSERT_FALSE(r) << c.key;
    EXPECT_TRUE(r.error().starts_with("error decoding response body: invalid type: string")) << r.error();
    EXPECT_EQ(r.error().find("S3CRET"), std::string::npos) << r.error();
  }
}

}  // namespace
