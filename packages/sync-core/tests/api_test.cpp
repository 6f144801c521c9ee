/*
 * Checks the sync API's HTTP client against a local scripted server: how targets, headers and
 * bodies are built, and how answers and failures become results. The two text helpers, for error
 * bodies and path segments, are tested on their own first. The fixture gives each test a running
 * server that records its requests, and an Api is built from that server's base URL. Calls are run
 * to their end with block_on, except for one that is spawned so it can be aborted midway.
 */
#include <gtest/gtest.h>

#include "kavdron_sync_core/api.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace kavdron_sync_core::api {
namespace {

using namespace std::chrono_literals;
using kv_test::ScriptedResponse;
using platform::rt::block_on;

// An object with an "error" key gives a pair whatever the key's value is, with unknown_error and
// "" for parts that are missing or not strings. Anything else gives nullopt, which lets the caller
// tell "no error object" apart and use the status phrase.
TEST(ParseErrorBody, ReadsCodeAndMessageOfTheErrorObject) {
  using P = std::optional<std::pair<std::string, std::string>>;
  const std::pair<const char*, P> cases[] = {
      {R"({"error":{"code":"C","message":"M","x":1}})", P{{"C", "M"}}},
      {R"({"error":{"code":5,"message":"M"}})", P{{"unknown_error", "M"}}},
      {R"({"error":{"code":"C"}})", P{{"C", ""}}},
      {R"({"error":"x"})", P{{"unknown_error", ""}}},
      {R"({"error":null})", P{{"unknown_error", ""}}},
      {R"({"message":"M"})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {"<html>Bad Gateway</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(parse_error_body(body), want) << body;
}

// A lone "." or ".." consists of unreserved characters, yet URL normalisation would resolve it and
// change the path, so its dots are encoded. Within a longer segment such as a..b they are harmless
// and stay.
TEST(PathSegment, KeepsUnreservedAndEncodesTheRestAndDotSegments) {
  EXPECT_EQ(path_segment("S1-a_b.c~"), "S1-a_b.c~");
  EXPECT_EQ(path_segment("a/b?c#d\n"), "a%2Fb%3Fc%23d%0A");
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  EXPECT_EQ(path_segment("."), "%2E");
  EXPECT_EQ(path_segment("a..b"), "a..b");
}

class ApiTest : public ::testing::Test {
 protected:
  // Must run before a test body, which takes base_url() to build its Api.
  void SetUp() override { server.start(); }

  SyncResult<types::InfoResponse> info(const Api& api, std::string shop = "S1") {
    return block_on(api.info("tok", std::move(shop)));
  }

  kv_test::HttpServer server;
};

TEST_F(ApiTest, RequestsGoToTheShopEndpointWithTheBearerToken) {
  server.on("/v1/shops/S1/sync/info", ScriptedResponse::json(200, R"({"current_lsn":"0/1","tables":[]})"));
  // The extra slashes must be trimmed, or the target would start with more than one slash and miss
  // the scripted path.
  Api api(server.base_url() + "//");
  EXPECT_EQ(api.base_url(), server.base_url());
  auto r = info(api);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->current_lsn, "0/1");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/v1/shops/S1/sync/info");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
}

// Nothing is scripted and the results are dropped, as only the recorded targets matter. Encoding &
// and = keeps the cursor c&1=2 from adding a parameter of its own, and an empty cursor leaves the
// parameter out.
TEST_F(ApiTest, ShopIdIsOneInertPathSegmentAndTheQueryKeepsItsOrder) {
  Api api(server.base_url());
  (void)info(api, "a/../b?x#y\n");
  (void)info(api, "..");
  (void)block_on(api.table("tok", "S1", "my table", "c&1=2"));
  (void)block_on(api.table("tok", "S1", "t", ""));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/v1/shops/a%2F..%2Fb%3Fx%23y%0A/sync/info");
  EXPECT_EQ(reqs[1].target, "/v1/shops/%2E%2E/sync/info");
  EXPECT_EQ(reqs[2].target, "/v1/shops/S1/sync/table?name=my%20table&limit=1000&cursor=c%261%3D2");
  EXPECT_EQ(reqs[3].target, "/v1/shops/S1/sync/table?name=t&limit=1000");
}

TEST_F(ApiTest, FailuresMapOntoSyncErrors) {
  struct Case {
    const char* what;
    ScriptedResponse response;
    std::string display;  // exact, or a prefix when `prefix`
    bool prefix = false;
  };
  // An error given as text still counts as an error object, so its message is empty, while an HTML
  // page falls back to the status phrase. 599 has no phrase, so nothing follows the colon. The
  // wrong shape is reported at column 13, the closing brace of {"tables":[]}, where the field is
  // known to be missing.
  const Case cases[] = {
      {"error body", ScriptedResponse::json(404, R"({"error":{"code":"no_shop","message":"No such shop"}})"),
       "HTTP 404 no_shop: No such shop"},
      {"error as text", ScriptedResponse::json(404, R"({"error":"x"})"), "HTTP 404 unknown_error: "},
      {"HTML page", ScriptedResponse::text(502, "<html><b>oops</b></html>", "text/html"),
       "HTTP 502 unknown_error: Bad Gateway"},
      {"status without a phrase", ScriptedResponse::text(599, ""), "HTTP 599 unknown_error: "},
      {"2xx that is no JSON", ScriptedResponse::text(200, "<html>"), "decode: ", true},
      {"2xx of the wrong shape", ScriptedResponse::json(200, R"({"tables":[]})"),
       "decode: missing field `current_lsn` at line 1 column 13"},
  };
  Api api(server.base_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the previous case's answer. The same Api is used throughout, so a failed call must
    // leave it able to make the next one.
    server.on("/v1/shops/S1/sync/info", c.response);
    auto r = info(api);
    ASSERT_FALSE(r.ok());
    if (c.prefix) EXPECT_TRUE(r.error().display().starts_with(c.display)) << r.error().display();
    else EXPECT_EQ(r.error().display(), c.display);
  }
}

TEST_F(ApiTest, NoAnswerIsATransportError) {
  // Started and stopped only to get an address where nothing listens any more.
  kv_test::HttpServer gone;
  gone.start();
  auto refused_base = gone.base_url();
  gone.stop();
  auto refused = info(Api(refused_base));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().display().starts_with("transport: ")) << refused.error().display();

  // Here the connection succeeds but no answer comes, so only the shortened total time-out ends
  // the call.
  server.on("/v1/shops/S1/sync/info", ScriptedResponse::stall());
  ApiOptions quick;
  quick.total_timeout = 200ms;
  auto stalled = info(Api(server.base_url(), quick));
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(stalled.error().display().starts_with("transport: ")) << stalled.error().display();
}

TEST_F(ApiTest, DroppingARequestAbortsItsTransfer) {
  server.on("/v1/shops/S1/sync/info", ScriptedResponse::stall());
  Api api(server.base_url());
  auto request = platform::rt::spawn(api.info("tok", "S1"));
  // Aborting before the request has reached the server could cancel it with no transfer open, and
  // the test would prove nothing.
  ASSERT_TRUE(server.wait_for_requests(1));
  request.abort();
  auto ended = block_on(request.join());  // aborted, or ended on the client's cancellation
  EXPECT_TRUE(!ended || !ended->ok());
  EXPECT_TRUE(server.wait_for_closed(1));  // long before any time-out
}

TEST_F(ApiTest, TheTokenShowsInNoLogLine) {
  platform::log::Config c;
  // The lowest level lets the most lines through, and the 401 below takes the error path too.
  c.global = platform::log::Level::Trace;
  c.to_stdout = false;
  platform::log::init(c);
  platform::log::Capture logs;
  server.on("/v1/shops/S1/sync/info", ScriptedResponse::json(401, R"({"error":{"code":"auth","message":"no"}})"));
  Api api(server.base_url());
  auto r = block_on(api.info("secret-token-123", "S1"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().find("secret-token-123"), std::string::npos);
  for (const auto& rec : logs.records()) EXPECT_EQ(rec.line.find("secret-token-123"), std::string::npos) << rec.line;
  // The logging setup is process-wide, so the default is put back for tests that run later.
  platform::log::init(platform::log::Config{});
}

TEST_F(ApiTest, PostSendsTheJsonBody) {
  server.on("/v1/shops/S1/sync/push", ScriptedResponse::json(200, R"({"results":[]})"));
  Api api(server.base_url());
  // The template argument names the type the answer is decoded into; the empty braces are the
  // query.
  auto r = block_on(api.send<types::PushResponse>(platform::http::Method::Post, "S1", "push", {},
                                                   nlohmann::json{{"mutations", nlohmann::json::array()}}, "tok"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, R"({"mutations":[]})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace kavdron_sync_core::api
