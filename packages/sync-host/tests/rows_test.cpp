/*
 * Compares two ways of answering one query: the JSON text that query_local returns and the tree
 * from the database's own query, dumped compactly. They must agree byte for byte, so the data is
 * chosen for hard cases in numbers, escapes and column names. A second test checks that running a
 * repeated text leaves no earlier values bound.
 */
#include <string>

#include "host_fixture.hpp"
#include "kavdron_sync_host/commands.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace kavdron_sync_host::testing {
namespace {

using nlohmann::json;

class RowsTest : public HostTest {
 protected:
  void SetUp() override {
    host_ = open_host();
    ASSERT_TRUE(host_);
  }
  // query_local's text beside the tree's compact text for the same query.
  void expect_same_text(const std::string& sql, json params = json::object()) {
    SCOPED_TRACE(sql);
    auto text = rt::block_on(commands::query_local(host_, sql, platform::json::from_nlohmann(params)));
    // The SQL runs a second time here, so a text passed to this helper must give the same rows
    // when repeated. That is why the CREATE below says IF NOT EXISTS.
    auto tree = rt::block_on(host_->db().query(sql, params));
    // Prints the error of the side that failed; if the text side succeeded, it must be the tree's.
    ASSERT_TRUE(text && tree) << (text ? tree.error() : text.error());
    EXPECT_EQ(*text, platform::json::dump_compact(*tree));
  }
  std::shared_ptr<Host> host_;
};

TEST_F(RowsTest, QueryLocalTextIsTheTreesCompactText) {
  // Covers both integer limits, negative zero, infinity, control characters, the line separator
  // 8232, blobs and text that is not UTF-8.
  ASSERT_EQ(exec(*host_, "CREATE TABLE v(k INTEGER, r REAL, t TEXT, b BLOB);"
                         "INSERT INTO v VALUES (1, 0.1, 'plain', x'00'), (-9223372036854775808, 1e300, 'q\"\\', NULL),"
                         " (9223372036854775807, -0.0, char(1, 10, 31, 127, 233, 8232), x''), (0, 5.0, '', 1),"
                         " (2, 9e999, CAST(x'ff' AS TEXT), 'x')"),
            "5");
  expect_same_text("SELECT * FROM v ORDER BY k");
  // Column names are out of order, repeated, non-ASCII and even invalid UTF-8, so sorting, the
  // later duplicate winning and name escaping must all match.
  expect_same_text("SELECT k AS \"z\", r AS \"a\", t AS \"a\", 1 AS \"\xC3\xA9\", 2 AS \"\xFF\" FROM v");
  // Rows of several statements join into one array, and the last one adds nothing.
  expect_same_text("SELECT 1 AS one; SELECT k FROM v WHERE k > :k; SELECT 2 AS two WHERE 0", json{{"k", 0}});
  expect_same_text("SELECT * FROM v WHERE 0");
  expect_same_text("CREATE TABLE IF NOT EXISTS w(a); INSERT INTO w VALUES (1) RETURNING a, 'x' AS b");
}

TEST_F(RowsTest, ARepeatedTextBindsItsOwnValuesEachTime) {
  // The second run takes kept statements: no value of the first may remain.
  EXPECT_EQ(rows(*host_, "SELECT :a AS a, ?2 AS b", json{{"a", 1}}), json::parse(R"([{"a":1,"b":null}])"));
  EXPECT_EQ(rows(*host_, "SELECT :a AS a", json{{"a", "x"}}), json::parse(R"([{"a":"x"}])"));
  // The same text ran with "x" just before, so a binding that was not cleared would show up here
  // instead of null.
  EXPECT_EQ(rows(*host_, "SELECT :a AS a", json::object()), json::parse(R"([{"a":null}])"));
  EXPECT_EQ(rows(*host_, "SELECT :a AS a", json{{"a", {{"b", 2}}}}), json::parse(R"([{"a":"{\"b\":2}"}])"));
}

}  // namespace
}  // namespace kavdron_sync_host::testing
