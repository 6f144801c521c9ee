#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sqlite/tests/db_test.hpp"
#include "platform/sqlite/value.hpp"

namespace platform::sqlite {
namespace {

using nlohmann::json;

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
    json moved = c.value;
    EXPECT_EQ(from_json(std::move(moved), rule), c.want);
  }
  EXPECT_EQ(from_json(json("x")), Value(std::string("x")));
}

// A statement bound through a Value stores what bind_json stores, for every kind of value.
using FromJsonTest = testing::DbTest;

TEST_F(FromJsonTest, BindingAValueEqualsBindingTheJson) {
  auto st = conn().prepare("SELECT typeof(?1), typeof(?2), ?1 IS ?2, ?1");
  ASSERT_TRUE(st) << st.error().display();
  for (const char* text : {"null", "true", "-3", "9223372036854775808", "2.5", R"("é")", R"({"b":[1],"a":null})"}) {
    SCOPED_TRACE(text);
    const json v = json::parse(text);
    ASSERT_TRUE(st->reset());
    ASSERT_TRUE(st->bind(1, from_json(v)));
    ASSERT_TRUE(st->bind_json(2, v));
    auto row = st->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(st->column_text(0), st->column_text(1));
    EXPECT_EQ(st->column_int64(2), 1);
  }
}

}  // namespace
}  // namespace platform::sqlite
