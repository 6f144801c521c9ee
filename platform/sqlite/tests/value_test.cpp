/*
 * Checks that from_json() and Statement::bind_json() follow one rule. The first test needs no
 * database and looks at the text rewrite, while the second binds the same JSON to one statement in
 * three ways and lets SQLite compare the results.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sqlite/tests/db_test.hpp"
#include "platform/sqlite/value.hpp"

namespace platform::sqlite {
namespace {

using nlohmann::json;

// A plain function, because JsonRule holds a function pointer. An empty result means the string is
// kept.
std::optional<std::string> shout_x(std::string_view s) {
  if (s != "x") return std::nullopt;
  return std::string("X!");
}

TEST(FromJson, TextRewriteVariesTopLevelStringsOnly) {
  const JsonRule rule{.rewrite_text = shout_x};
  struct Case {
    json value;
    Value want;
  } cases[] = {
      {"x", std::string("X!")},
      {"y", std::string("y")},                      // the rewrite gave nothing: kept
      {json::array({"x"}), std::string(R"(["x"])")},  // inside a document: never rewritten
      {json{{"k", "x"}}, std::string(R"({"k":"x"})")},
      {7, std::int64_t{7}},
      {nullptr, std::monostate{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(from_json(c.value, rule), c.want);
    // `c` is const, so moving from it directly would pick the copying overload. A fresh copy makes
    // the rvalue overload run.
    json moved = c.value;
    EXPECT_EQ(from_json(std::move(moved), rule), c.want);
  }
  EXPECT_EQ(from_json(json("x")), Value(std::string("x")));
}

// A statement bound through a Value stores what bind_json stores, for every kind of value,
// and the page's parsed tree binds exactly as nlohmann's tree of the same text.
using FromJsonTest = testing::DbTest;

TEST_F(FromJsonTest, BindingAValueEqualsBindingTheJson) {
  // IS is used because NULL = NULL yields NULL, whereas NULL IS NULL yields 1. The quote() column
  // only serves the failure message.
  auto st = conn().prepare("SELECT typeof(?1), typeof(?2), typeof(?3), ?1 IS ?2, ?2 IS ?3, quote(?3)");
  ASSERT_TRUE(st) << st.error().display();
  for (const char* text : {"null", "true", "false", "-3", "0", "9223372036854775807", "9223372036854775808",
                           "18446744073709551615", "-9223372036854775808", "2.5", "1.0", "-0.0", "1e300",
                           R"("é")", R"("a\u0000b")", R"({"b":[1],"a":null})", R"({"b":1,"a":2.0,"b":3})",
                           R"([{"z":1e2,"y":[true,null]},"\u0001",{}])"}) {
    SCOPED_TRACE(text);
    const json v = json::parse(text);
    // Both parsers read the same text, including an object that repeats the key "b". nlohmann
    // keeps the last value, 3, so the other tree has to end up with the same text.
    const auto parsed = platform::json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_TRUE(st->reset());
    ASSERT_TRUE(st->bind(1, from_json(v)));
    ASSERT_TRUE(st->bind_json(2, v));
    ASSERT_TRUE(st->bind_json(3, *parsed));
    auto row = st->step();
    ASSERT_TRUE(row && *row);
    // The types are compared on their own because SQLite treats 1 and 1.0 as equal, so IS would
    // not notice an integer stored as real.
    EXPECT_EQ(st->column_text(0), st->column_text(1));
    EXPECT_EQ(st->column_text(1), st->column_text(2));
    EXPECT_EQ(st->column_int64(3), 1);
    EXPECT_EQ(st->column_int64(4), 1) << st->column_text(5);
  }
}

}  // namespace
}  // namespace platform::sqlite
