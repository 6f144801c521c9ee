#include "tools/invoke/protocol.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kavdron_invoke;

TEST(Protocol, RequestsKeepTheirIdAndArgumentText) {
  auto r = parse_request(R"({"id":"a-1","cmd":"query_local","args":{"sql":"SELECT 1","params":{"z":1,"a":2}}})");
  auto* req = std::get_if<Request>(&r);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->id, R"("a-1")");
  EXPECT_EQ(req->command, "query_local");
  EXPECT_EQ(req->args, R"({"sql":"SELECT 1","params":{"z":1,"a":2}})") << "key order is the page's";

  auto bare = parse_request(R"({"cmd":"get_device_info"})");
  ASSERT_TRUE(std::holds_alternative<Request>(bare));
  EXPECT_EQ(std::get<Request>(bare).id, "null");
  EXPECT_EQ(std::get<Request>(bare).args, "{}");

  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_request("  \r")));
}

TEST(Protocol, MalformedLinesAreAnsweredWithAnErrorLine) {
  struct Case {
    const char* line;
    const char* prefix;
  } cases[] = {
      {"not json", R"({"id":null,"err":"invalid request: )"},
      {"[1,2]", R"({"id":null,"err":"invalid request: expected a JSON object"})"},
      {R"({"id":7,"args":{}})", R"({"id":7,"err":"invalid request: `cmd` must be a string"})"},
      {R"({"id":[1],"cmd":5})", R"({"id":[1],"err":"invalid request: `cmd` must be a string"})"},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.line);
    auto* rejected = std::get_if<Rejected>(&r);
    ASSERT_NE(rejected, nullptr) << c.line;
    EXPECT_EQ(rejected->line.rfind(c.prefix, 0), 0u) << rejected->line;
    EXPECT_EQ(rejected->line.back(), '\n');
    EXPECT_EQ(rejected->line.find('\n'), rejected->line.size() - 1) << "one whole line";
  }
}

TEST(Protocol, ReplyAndEventLines) {
  EXPECT_EQ(reply_line("1", true, R"({"b":1,"a":2})"), "{\"id\":1,\"ok\":{\"b\":1,\"a\":2}}\n");
  EXPECT_EQ(reply_line("\"x\"", false, "\"no\""), "{\"id\":\"x\",\"err\":\"no\"}\n");
  EXPECT_EQ(event_line("sync:status", "null"), "{\"event\":\"sync:status\",\"payload\":null}\n");
  EXPECT_EQ(event_line("a\"b", "[]"), "{\"event\":\"a\\\"b\",\"payload\":[]}\n");
}

}  // namespace
