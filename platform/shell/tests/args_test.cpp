#include "platform/shell/args.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using platform::shell::Args;

TEST(Args, ParsesOnFirstReadOnly) {
  Args a("query_local", R"({"sql":"SELECT 1","params":{}})");
  EXPECT_FALSE(a.parsed());
  auto sql = a.get<std::string>("sql");
  EXPECT_TRUE(a.parsed());
  ASSERT_TRUE(sql);
  EXPECT_EQ(*sql, "SELECT 1");
}

TEST(Args, OptionalKeysAbsentNullOrPresent) {
  Args a("sync_set_auth", R"({"accessToken":null,"expiresAt":5})");
  EXPECT_EQ(a.optional<std::string>("accessToken").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::string>("token").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::uint64_t>("expiresAt").value(), std::optional<std::uint64_t>(5));
  auto wrong = a.optional<std::string>("expiresAt");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `expiresAt` for command `sync_set_auth`: invalid type: integer `5`, expected a string");
}

TEST(Args, KeysAreMatchedExactly) {
  Args a("db_use_user", R"({"user_id":"u","UserId":"v"})");
  auto r = a.get<std::string>("userId");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `userId` for command `db_use_user`: command db_use_user missing required key userId");
}

TEST(Args, NestedValuesDecodeThroughTheJsonReader) {
  Args a("write_pole_display", R"({"lines":["a",2]})");
  auto r = a.get<std::vector<std::string>>("lines");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `lines` for command `write_pole_display`: invalid type: integer `2`, expected a string");
}

}  // namespace
