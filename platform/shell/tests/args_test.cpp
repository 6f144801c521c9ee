/*
 * Pins down how Args reads the JSON arguments of one command: when it parses, how it treats absent
 * and null keys, and the exact error texts. The last test runs `take` and `take_optional` against
 * `get` and `optional` on the same text, so the two ways of reading cannot drift apart.
 */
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
  // A null and a missing key both give an empty optional, not an error.
  EXPECT_EQ(a.optional<std::string>("accessToken").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::string>("token").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::uint64_t>("expiresAt").value(), std::optional<std::uint64_t>(5));
  // A present value of the wrong type is still an error, even for an optional key.
  auto wrong = a.optional<std::string>("expiresAt");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `expiresAt` for command `sync_set_auth`: invalid type: integer `5`, expected a string");
}

TEST(Args, KeysAreMatchedExactly) {
  // Both keys come close to `userId`, one by an underscore and one by a capital, and neither may
  // stand in for it.
  Args a("db_use_user", R"({"user_id":"u","UserId":"v"})");
  auto r = a.get<std::string>("userId");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `userId` for command `db_use_user`: command db_use_user missing required key userId");
}

TEST(Args, NestedValuesDecodeThroughTheJsonReader) {
  Args a("write_pole_display", R"({"lines":["a",2]})");
  // The error names the top-level key, though the value it describes is the element inside the
  // list.
  auto r = a.get<std::vector<std::string>>("lines");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `lines` for command `write_pole_display`: invalid type: integer `2`, expected a string");
}

// Taking a key answers what reading it answers, values and error texts alike; only the
// arguments' own copy is given up.
TEST(Args, TakingAKeyAnswersWhatReadingItAnswers) {
  const char* text = R"({"s":"a long text, longer than a short string","n":5,"list":["x","y"],"bad":[1],"nul":null,)"
                     R"("obj":{"k":[1,{"z":2}]},"s":"the last of a repeated key"})";
  // Folds a value or an error into one string, so a single comparison covers both outcomes.
  auto answer = [](auto r) { return r ? testing::PrintToString(*r) : r.error(); };
  for (const char* key : {"s", "n", "list", "bad", "nul", "obj", "absent"}) {
    SCOPED_TRACE(key);
    // A new pair for each comparison, because a take gives up the value and would spoil the next
    // one.
    Args read("cmd", text), taken("cmd", text);
    EXPECT_EQ(answer(taken.take<std::string>(key)), answer(read.get<std::string>(key)));
    Args read2("cmd", text), taken2("cmd", text);
    EXPECT_EQ(answer(taken2.take<std::vector<std::string>>(key)), answer(read2.get<std::vector<std::string>>(key)));
    Args read3("cmd", text), taken3("cmd", text);
    EXPECT_EQ(answer(taken3.take_optional<std::string>(key)), answer(read3.optional<std::string>(key)));
    Args read4("cmd", text), taken4("cmd", text);
    auto object = [](auto r) { return r ? platform::json::to_nlohmann(r->value).dump() : r.error(); };
    EXPECT_EQ(object(taken4.take<platform::json::Object>(key)), object(read4.get<platform::json::Object>(key)));
  }
  // Text that is not JSON fails only when a key is read, and both ways must report it alike.
  Args not_json("cmd", "{oops");
  Args not_json2("cmd", "{oops");
  EXPECT_EQ(answer(not_json.take<std::string>("s")), answer(not_json2.get<std::string>("s")));
}

}  // namespace
