/*
 * Checks fetch_page() against a scripted local server: a successful reply becomes JSON, and
 * anything else becomes a FetchError of code, message and status. An HTTP error keeps its status
 * and takes code and message from the body where possible. An unusable success body and a failed
 * connection both report status 0 and differ by code. The fixture's fetch() turns a path into a
 * server URL and runs the call to its end, while to_text() gives the error's compact JSON form.
 */
#include "kavdron_desktop_core/commands/sync_fetch.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace {

namespace sf = kavdron_desktop_core::commands::sync_fetch;
namespace rt = platform::rt;
using kv_test::ScriptedResponse;

class SyncFetch : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  platform::Result<nlohmann::json, sf::FetchError> fetch(const std::string& target,
                                                         std::optional<std::string> token = std::nullopt) {
    // A target with a leading slash is a path on the test server; anything else is passed on
    // unchanged, so malformed URLs and foreign ports can be tried.
    std::string url = target.starts_with("/") ? server.url(target) : target;
    return rt::block_on(sf::fetch_page(sf::http_client(), url, std::move(token)));
  }

  kv_test::HttpServer server;
};

TEST_F(SyncFetch, ReturnsTheBodyAsJsonWithSortedKeys) {
  // The key "k" appears twice and the later value, 2, is kept. Nested objects are sorted as well,
  // while array order is preserved.
  server.on("/page", ScriptedResponse::json(200, R"({"z":1,"a":{"y":[1,2],"b":null},"k":1,"k":2})"));
  auto r = fetch("/page");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), R"({"a":{"b":null,"y":[1,2]},"k":2,"z":1})");
  for (const char* scalar : {"\"text\"", "12.5", "true", "null", "[]"}) {
    // Registering the same path again replaces the earlier reply.
    server.on("/scalar", ScriptedResponse::json(200, scalar));
    auto s = fetch("/scalar");
    ASSERT_TRUE(s) << scalar;
    EXPECT_EQ(s->dump(), scalar);
  }
}

// The code is error.code if that is a string, otherwise "unknown_error". The message is
// error.message, else the body as received, else the status's reason phrase, else "Request
// failed", as for 599. A repeated "error" key makes the body count as unstructured, unlike a
// success body, where the last value wins. Surrounding white space is kept in the message, and an
// invalid byte becomes U+FFFD (EF BF BD).
TEST_F(SyncFetch, ErrorAnswersFollowTheFailureTable) {
  struct Case {
    int status;
    std::string body, code, message;
  } cases[] = {
      {404, R"({"error":{"code":"not_found","message":"Shop missing"}})", "not_found", "Shop missing"},
      {500, R"({"error":{"code":"boom"}})", "boom", R"({"error":{"code":"boom"}})"},
      {409, R"({"error":{"message":"only a message"}})", "unknown_error", "only a message"},
      {401, "", "unknown_error", "Unauthorized"},
      {599, "", "unknown_error", "Request failed"},
      {502, "<html><body>Bad gateway</body></html>", "unknown_error", "<html><body>Bad gateway</body></html>"},
      {400, "{}", "unknown_error", "{}"},
      {400, R"({"error":null})", "unknown_error", R"({"error":null})"},
      {400, R"({"error":"plain"})", "unknown_error", R"({"error":"plain"})"},
      {400, R"({"error":{"code":5}})", "unknown_error", R"({"error":{"code":5}})"},
      {400, R"({"error":{"code":"a"},"error":{"code":"b"}})", "unknown_error", R"({"error":{"code":"a"},"error":{"code":"b"}})"},
      {403, "  {\"error\":{\"code\":\"spaced\"}}\n", "spaced", "  {\"error\":{\"code\":\"spaced\"}}\n"},
      {500, "bad \xFF byte", "unknown_error", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    server.on("/err", ScriptedResponse::json(c.status, c.body));
    auto r = fetch("/err");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().code, c.code) << c.body;
    EXPECT_EQ(r.error().message, c.message) << c.body;
    EXPECT_EQ(r.error().status, c.status) << c.body;
  }
}

TEST_F(SyncFetch, UndecodableSuccessIsAParseErrorWithStatusZero) {
  auto cut = ScriptedResponse::json(200, "{\"a\":");
  // Announces 50 bytes but sends 5, so the connection closes in the middle of the body.
  cut.headers = {{"Content-Length", "50"}, {"Connection", "close"}};
  struct Case {
    const char* path;
    ScriptedResponse response;
  } cases[] = {
      {"/html", ScriptedResponse::text(200, "<html></html>", "text/html")},
      {"/empty", ScriptedResponse::text(200, "")},
      {"/nocontent", ScriptedResponse::text(204, "")},
      {"/cut", cut},  // the body breaks off
      {"/deep", ScriptedResponse::json(200, std::string(100000, '[') + std::string(100000, ']'))},
      {"/bom", ScriptedResponse::json(200, "\xEF\xBB\xBF{}")},
      {"/trailing", ScriptedResponse::json(200, "{} {}")},
      {"/trailing-garbage", ScriptedResponse::json(200, "[1]x")},
  };
  for (const auto& c : cases) {
    server.on(c.path, c.response);
    auto r = fetch(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, "parse_error") << c.path;
    // The server answered with a 2xx status, but the error carries 0: the failure lies in the
    // body, not in the HTTP status.
    EXPECT_EQ(r.error().status, 0) << c.path;
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST_F(SyncFetch, ABodyPastTheMemoryLimitIsRefusedNotCollected) {
  ScriptedResponse endless;
  // 65 chunks of 1 MiB are 68157440 bytes, one chunk past the limit of 67108864 (64 MiB).
  endless.chunks.assign(65, std::string(1 << 20, ' '));
  server.on("/ok", endless);
  ScriptedResponse failing = endless;
  failing.status = 500;
  server.on("/failing", failing);
  auto ok = fetch("/ok");
  ASSERT_FALSE(ok);
  EXPECT_EQ(sf::to_text(ok.error()),
            R"({"code":"parse_error","message":"response body is larger than 67108864 bytes","status":0})");
  auto failed = fetch("/failing");
  ASSERT_FALSE(failed);
  // For an error status the oversized body is dropped and the reason phrase takes its place, so
  // the caller still learns that it was a 500.
  EXPECT_EQ(sf::to_text(failed.error()), R"({"code":"unknown_error","message":"Internal Server Error","status":500})");
}

TEST_F(SyncFetch, TransportFailuresHaveStatusZeroAndSendNothing) {
  std::uint16_t closed;
  {
    // Starting a server and letting it go out of scope yields a port on which nothing listens any
    // more.
    kv_test::HttpServer gone;
    closed = gone.start();
  }
  server.on("/a", ScriptedResponse::json(200, "{}"));
  struct Case {
    std::string url;
    std::optional<std::string> token;
    std::string message_start;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed) + "/x", std::nullopt, "connection refused"},
      {"not a url", std::nullopt, "invalid URL"},
      {"/a", "line\nbreak", "invalid value for header Authorization"},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.url, c.token);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().code, "transport_error");
    EXPECT_EQ(r.error().status, 0);
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << r.error().message;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SyncFetch, SendsTheBearerTokenOnlyWhenThereIsOne) {
  server.on("/a", ScriptedResponse::json(200, "{}"));
  ASSERT_TRUE(fetch("/a", "t"));
  ASSERT_TRUE(fetch("/a", ""));
  ASSERT_TRUE(fetch("/a"));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer t");
  EXPECT_FALSE(log[1].header("Authorization"));
  EXPECT_FALSE(log[2].header("Authorization"));
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_TRUE(log[0].body.empty());
}

TEST(FetchError, IsCompactJsonTextInKeyOrder) {
  EXPECT_EQ(sf::to_text({"not_found", "Shop \"x\" missing", 404}),
            R"({"code":"not_found","message":"Shop \"x\" missing","status":404})");
  EXPECT_EQ(sf::to_text({"transport_error", "", 0}), R"({"code":"transport_error","message":"","status":0})");
}

}  // namespace
