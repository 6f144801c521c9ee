/*
 * Tests the steps that turn SQL with :name parameters into placeholders and bindable values,
 * without opening a database. A rewrite yields the new SQL and the names in slot order, lookup
 * finds each name's value in the params object, and build_args converts JSON values to SQLite
 * ones. The cached form must give the same result as a fresh rewrite and hand back the same object
 * for a repeated text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/params.hpp"

namespace kavdron_sync_host::db::params {
namespace {

using nlohmann::json;

struct RewriteCase {
  const char* name;
  const char* sql;
  const char* params;
  const char* want_sql;
  // Holds one value per bound name in slot order, with null where the params lack the key.
  const char* want_values;  // JSON array
};

// A text whose placeholders are all names gets numbered ones, so a repeated name shares a slot:
// :a, :b, :a becomes ?1, ?2, ?1 with two values. Once the text holds a placeholder of its own,
// such as ? or :1, names become plain ? and a repeated name is listed again, as in [5,5].
TEST(ReplaceNamedParams, RewritesOnlyParametersOutsideLiteralsAndComments) {
  const RewriteCase cases[] = {
      {"plain", "SELECT * FROM t WHERE a = :a AND b = :b_2", R"({"a":1,"b_2":"x"})",
       "SELECT * FROM t WHERE a = ?1 AND b = ?2", R"([1,"x"])"},
      {"repeated name is one parameter", "SELECT :a, :b, :a", R"({"a":5,"b":6})", "SELECT ?1, ?2, ?1", "[5,6]"},
      {"repeated name beside a positional one", "SELECT :a, ?, :a", R"({"a":5})", "SELECT ?, ?, ?", "[5,5]"},
      {"missing key and case", "SELECT :a, :A", R"({"a":1})", "SELECT ?1, ?2", "[1,null]"},
      {"unused keys ignored", "SELECT 1", R"({"a":1})", "SELECT 1", "[]"},
      {"literal", "SELECT ':a', 'it''s :b', :c", R"({"c":3})", "SELECT ':a', 'it''s :b', ?1", "[3]"},
      {"double-quoted identifier", R"(SELECT "x:y", "a"":b" FROM t WHERE c = :c)", R"({"c":1,"y":2,"b":3})",
       R"(SELECT "x:y", "a"":b" FROM t WHERE c = ?1)", "[1]"},
      {"backquoted and bracketed", "SELECT `x:y`, [p:q] FROM t", R"({"y":1,"q":2})",
       "SELECT `x:y`, [p:q] FROM t", "[]"},
      {"line comment keeps its line feed", "SELECT 1 -- :a\n, :b", R"({"a":1,"b":2})", "SELECT 1 -- :a\n, ?1",
       "[2]"},
      {"block comment", "SELECT /* :a */ :b", R"({"b":2})", "SELECT /* :a */ ?1", "[2]"},
      {"block comment opening then slash", "SELECT /*/ :a */ :b", R"({"b":2})", "SELECT /*/ :a */ ?1", "[2]"},
      {"unterminated literal swallows", "SELECT 'abc :a", R"({"a":1})", "SELECT 'abc :a", "[]"},
      {"unterminated comment swallows", "SELECT /* :a", R"({"a":1})", "SELECT /* :a", "[]"},
      {"double colon", "SELECT x::text", R"({"text":"t"})", "SELECT x:?1", R"(["t"])"},
      {"colon digit", "SELECT :1, :_x", R"({"_x":0})", "SELECT :1, ?", "[0]"},
      {"colon at end", "SELECT :", "{}", "SELECT :", "[]"},
      {"dash and slash at end", "SELECT 1 - 2 / 1 -", "{}", "SELECT 1 - 2 / 1 -", "[]"},
      {"single dash and slash", "SELECT 4-:a/:b", R"({"a":1,"b":2})", "SELECT 4-?1/?2", "[1,2]"},
      {"other forms untouched", "SELECT ?, ?2, @a, $b", R"({"a":1,"b":2})", "SELECT ?, ?2, @a, $b", "[]"},
      {"non-ASCII around", "SELECT 'é', :ü, :a€", R"({"a":1})", "SELECT 'é', :ü, ?1€", "[1]"},
      {"params not an object", "SELECT :a", "null", "SELECT ?1", "[null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = replace_named_params(c.sql, json::parse(c.params));
    EXPECT_EQ(r.sql, c.want_sql);
    EXPECT_EQ(json(r.values), json::parse(c.want_values));
  }
}

TEST(CachedRewrite, IsTheRewriteKeptPerText) {
  for (const char* sql : {"SELECT :a, :b, :a", "SELECT :a, ?, :a", "SELECT ':a' -- :b\n, :c", ""}) {
    SCOPED_TRACE(sql);
    const auto kept = cached_rewrite(sql);
    const Rewrite fresh = rewrite(sql);
    EXPECT_EQ(kept->sql, fresh.sql);
    EXPECT_EQ(kept->names, fresh.names);
    // Pointers are compared here, not contents: the second call must return the kept object
    // instead of building an equal one.
    EXPECT_EQ(cached_rewrite(sql), kept) << "the second use finds the first";
  }
  const json params = json::parse(R"({"a":1})");
  // The results point into params rather than copying from it, so params must outlive them. The
  // bare ? gets no entry, giving three for four placeholders. The missing b is a null pointer,
  // which keeps it apart from a key whose value is JSON null.
  const auto values = lookup(rewrite("SELECT :a, ?, :b, :a"), params);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], &params["a"]);
  EXPECT_EQ(values[1], nullptr);
  EXPECT_EQ(values[2], &params["a"]);
}

// Booleans become integers 1 and 0. Whole numbers stay integers within the 64-bit range and turn
// into doubles one step beyond either end. Arrays and objects bind as compact JSON text with
// sorted keys, while a string binds as its content without quotes.
TEST(BuildArgs, FollowsTheBindingRule) {
  struct Case {
    const char* value;
    platform::sqlite::Value want;
  } cases[] = {
      {"null", std::monostate{}},
      {"true", std::int64_t{1}},
      {"false", std::int64_t{0}},
      {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"-9223372036854775808", std::int64_t{INT64_MIN}},
      {"9223372036854775808", 9223372036854775808.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"1.0", 1.0},
      {"1e3", 1000.0},
      {R"("a\"b")", std::string("a\"b")},
      {R"({"b":[2,1],"a":"é"})", std::string(R"({"a":"é","b":[2,1]})")},
      {"[3,{}]", std::string("[3,{}]")},
  };
  std::vector<json> values;
  for (const auto& c : cases) values.push_back(json::parse(c.value));
  auto args = build_args(values);
  ASSERT_TRUE(args);
  // One argument per value, in the same order, which the indexed comparison below relies on.
  ASSERT_EQ(args->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value);
    EXPECT_EQ((*args)[i], cases[i].want);
  }
}

}  // namespace
}  // namespace kavdron_sync_host::db::params
