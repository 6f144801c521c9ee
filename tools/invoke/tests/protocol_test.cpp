/*
 * Holds the line protocol to exact text: requests are parsed from literals, and ids, arguments and
 * error lines are compared character by character. parse_request gives one of three results, a
 * Request, a Rejected carrying a finished reply line, or monostate for a blank line, so the tests
 * pick the alternative before reading it. LineSource is driven through a real pipe with a feeding
 * thread. reply_line and event_line are checked on their own with ready JSON text.
 */
#include "tools/invoke/protocol.hpp"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace kavdron_invoke;

TEST(Protocol, RequestsKeepTheirIdAndArgumentText) {
  auto r = parse_request(R"({"id":"a-1","cmd":"query_local","args":{"sql":"SELECT 1","params":{"z":1,"a":2}}})");
  auto* req = std::get_if<Request>(&r);
  ASSERT_NE(req, nullptr);
  // The id is kept as JSON text, quotes included, so that it can go into a reply without being
  // encoded again.
  EXPECT_EQ(req->id, R"("a-1")");
  EXPECT_EQ(req->command, "query_local");
  EXPECT_EQ(req->args, R"({"sql":"SELECT 1","params":{"z":1,"a":2}})") << "key order is the page's";

  auto bare = parse_request(R"({"cmd":"get_device_info"})");
  ASSERT_TRUE(std::holds_alternative<Request>(bare));
  // A missing id becomes the text null and missing arguments become an empty object, so both
  // fields hold valid JSON even when the request names only a command.
  EXPECT_EQ(std::get<Request>(bare).id, "null");
  EXPECT_EQ(std::get<Request>(bare).args, "{}");

  // A lone carriage return counts as blank, so an empty line ended by CR LF is neither a request
  // nor an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_request("  \r")));
}

TEST(Protocol, MalformedLinesAreAnsweredWithAnErrorLine) {
  struct Case {
    const char* line;
    // Only the start is compared: the first case stops before the parser's own detail, the others
    // give the whole object. An id that could be read is echoed even though the request is
    // refused.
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
    // The first newline must also be the last character, since a newline inside the message would
    // split the reply in two.
    EXPECT_EQ(rejected->line.find('\n'), rejected->line.size() - 1) << "one whole line";
  }
}

TEST(Protocol, IdsAreEchoedAsWrittenAndKeysMayNotRepeat) {
  struct Case {
    const char* line;
    // Numbers keep their spelling, so 30 digits survive and 1.50 keeps its zero, while an object
    // id loses its inner blanks.
    const char* id;  // the echoed text; null when the line is refused
  } cases[] = {
      {R"({"id":123456789012345678901234567890,"cmd":"x"})", "123456789012345678901234567890"},
      {R"({"id": 1.50 ,"cmd":"x"})", "1.50"},
      {R"({"id":"A","cmd":"x"})", R"("A")"},
      {R"({"id":{ "a" : [1, 2] },"cmd":"x"})", R"({"a":[1,2]})"},
      {R"({"cmd":"x","id":-0})", "-0"},
      {R"({"id":1,"cmd":"a","cmd":"b"})", nullptr},
      {R"({"id":1,"id":2,"cmd":"a"})", nullptr},
      {R"({"id":1,"cmd":"a","args":{},"args":{}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_request(c.line);
    if (c.id) {
      ASSERT_TRUE(std::holds_alternative<Request>(r));
      EXPECT_EQ(std::get<Request>(r).id, c.id);
    } else {
      ASSERT_TRUE(std::holds_alternative<Rejected>(r));
      EXPECT_NE(std::get<Rejected>(r).line.find("invalid request: duplicate key"), std::string::npos)
          << std::get<Rejected>(r).line;
    }
  }
  // A repeated key inside the arguments keeps its first place and its last value.
  auto inner = parse_request(R"({"cmd":"x","args":{"a":1,"b":2,"a":3}})");
  ASSERT_TRUE(std::holds_alternative<Request>(inner));
  // The repeat makes the text be written anew: a stays ahead of b but takes the value 3.
  EXPECT_EQ(std::get<Request>(inner).args, R"({"a":3,"b":2})");
  auto nested = parse_request(R"({"cmd":"x","args":{"ops":[{"sql":"a","sql":"b"}]}})");
  ASSERT_TRUE(std::holds_alternative<Request>(nested));
  EXPECT_EQ(std::get<Request>(nested).args, R"({"ops":[{"sql":"b"}]})");
  auto spaced = parse_request(R"({"cmd":"x","args": { "a" : [1, 2.50] } })");
  ASSERT_TRUE(std::holds_alternative<Request>(spaced));
  EXPECT_EQ(std::get<Request>(spaced).args, R"({ "a" : [1, 2.50] })") << "passed on as written";
  // Wide objects are checked another way: a repeat far apart is found, distinct keys pass.
  for (int repeat : {0, 1}) {
    std::string wide = "{";
    // Keys k0 to k39 are followed by one more member, either k0 again, 40 places after the first,
    // or the new key last.
    for (int k = 0; k < 40; ++k) wide += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
    wide += repeat ? "\"k0\":99}" : "\"last\":99}";
    auto r = parse_request(R"({"cmd":"x","args":)" + wide + "}");
    ASSERT_TRUE(std::holds_alternative<Request>(r));
    const auto& args = std::get<Request>(r).args;
    if (repeat) {
      EXPECT_NE(args, wide);
      EXPECT_EQ(args.substr(0, 8), R"({"k0":99)") << "the first place, the last value";
    } else {
      EXPECT_EQ(args, wide);
    }
  }
}

// The command reads the parsed arguments instead of parsing the text again: they must be
// what parsing the text gives, repeated keys and integer-ness included.
TEST(Protocol, TheParsedArgumentsAreTheTextsOwn) {
  const char* lines[] = {
      R"({"cmd":"x"})",
      R"({"cmd":"x","args":{"a":1,"b":2,"a":3}})",
      R"({"cmd":"x","args":{"ops":[{"sql":"a","sql":"b","n":1.0,"m":-2}]}})",
      R"({"cmd":"x","args": { "a" : [1, 2.50, "\u00e9"] }, "id": 7})",
      R"({"args":[1],"cmd":"x","args":{"k":null}})",
      R"({"cmd":"x","args":"text"})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    auto r = parse_request(line);
    // The line with two args members is refused as a whole, so it has no arguments to compare.
    if (std::holds_alternative<Rejected>(r)) continue;  // a repeated top-level key
    ASSERT_TRUE(std::holds_alternative<Request>(r));
    const auto& request = std::get<Request>(r);
    auto reparsed = platform::json::parse(request.args);
    ASSERT_TRUE(reparsed) << request.args;
    EXPECT_EQ(request.parsed_args, *reparsed);
  }
  // Each member's text as written, blanks and commas around it left out.
  auto spaced = parse_request(" { \"id\" :\t123456789012345678901234567890 ,\"args\"\n:\n{\"s\":\"},\\\"\"}\n , \"cmd\":\"x\" } ");
  ASSERT_TRUE(std::holds_alternative<Request>(spaced));
  EXPECT_EQ(std::get<Request>(spaced).id, "123456789012345678901234567890");
  // The brace, comma and escaped quote sit inside a string value, so they must not end the member
  // early.
  EXPECT_EQ(std::get<Request>(spaced).args, R"({"s":"},\""})");
}

TEST(Protocol, LinesAreReadInBlocksWithALastLineWithoutNewline) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Larger than a pipe holds by default on Linux, so the feeding needs its own thread: writing it
  // all before reading would block.
  const std::string big(200'000, 'x');
  std::thread feed([&] {
    const std::string input = "one\n\n" + big + "\nlast";
    for (std::size_t done = 0; done < input.size();) {
      // Pieces of at most 777 bytes spread the long line over more than 250 writes, so it has to
      // be joined from many parts.
      const ssize_t n = ::write(fds[1], input.data() + done, std::min<std::size_t>(input.size() - done, 777));
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  std::vector<std::string> lines;
  LineSource source(fds[0]);
  while (auto line = source.next()) lines.emplace_back(*line);
  feed.join();
  ::close(fds[0]);
  // The empty line is kept as a line of its own, and the end of input completes the last one.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", big, "last"}));
}

TEST(Protocol, ReplyAndEventLines) {
  EXPECT_EQ(reply_line("1", true, R"({"b":1,"a":2})"), "{\"id\":1,\"ok\":{\"b\":1,\"a\":2}}\n");
  EXPECT_EQ(reply_line("\"x\"", false, "\"no\""), "{\"id\":\"x\",\"err\":\"no\"}\n");
  EXPECT_EQ(event_line("sync:status", "null"), "{\"event\":\"sync:status\",\"payload\":null}\n");
  // The event name is plain text and gets escaped, whereas ids and payloads are inserted as the
  // JSON they already are.
  EXPECT_EQ(event_line("a\"b", "[]"), "{\"event\":\"a\\\"b\",\"payload\":[]}\n");
}

}  // namespace
