/*
 * Checks reads of a column by its name, the exact texts of their errors, and the quoting of
 * identifiers, all against a real database. first_row leaves each statement on its first row, so
 * the reads need no further step.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sqlite/by_name.hpp"
#include "platform/sqlite/identifier.hpp"
#include "platform/sqlite/tests/db_test.hpp"

namespace platform::sqlite {
namespace {

using ByNameTest = testing::DbTest;

TEST_F(ByNameTest, ReadsTheNamedColumnOfItsClass) {
  auto st = first_row("SELECT 7 AS n, 'é' AS t, NULL AS z, 1 AS d, 2 AS d");
  EXPECT_EQ(by_name::index_of(st, "t").value(), 1);
  EXPECT_EQ(by_name::int64(st, "n").value(), 7);
  EXPECT_EQ(by_name::int64(st, "d").value(), 1);  // the first of a repeated name
  EXPECT_EQ(by_name::text(st, "t").value(), "é");
  EXPECT_EQ(by_name::optional_text(st, "t").value(), "é");
  // NULL is a success that holds nullopt here, while the plain text read refuses it.
  EXPECT_EQ(by_name::optional_text(st, "z").value(), std::nullopt);
}

enum class Read { Int64, Text, OptionalText };

// The display text of the read's failure; empty when it succeeds.
std::string failure(const Statement& st, Read read, std::string_view name) {
  // Generic because the three reads return different Result types. Success gives an empty string,
  // so a case whose read wrongly succeeds fails the comparison.
  auto display = [](const auto& r) { return r ? std::string() : r.error().display(); };
  switch (read) {
    case Read::Int64: return display(by_name::int64(st, name));
    case Read::Text: return display(by_name::text(st, name));
    case Read::OptionalText: return display(by_name::optional_text(st, name));
  }
  return {};
}

TEST_F(ByNameTest, ErrorTexts) {
  // One row offers a value of each kind the cases need. The column bad has storage class TEXT but
  // holds the single byte ff, so it passes the class check and fails only as UTF-8.
  auto st = first_row("SELECT 7 AS n, 'x' AS t, 2.5 AS r, NULL AS z, CAST(x'ff' AS TEXT) AS bad");
  struct Case {
    Read read;
    const char* name;
    const char* display;
  } cases[] = {
      {Read::Int64, "nope", "no column found for name: nope"},
      {Read::OptionalText, "nope", "no column found for name: nope"},
      {Read::Int64, "t", "error occurred while decoding column \"t\": mismatched types; expected INTEGER, found TEXT"},
      {Read::Text, "r", "error occurred while decoding column \"r\": mismatched types; expected TEXT, found REAL"},
      {Read::Text, "z", "error occurred while decoding column \"z\": mismatched types; expected TEXT, found NULL"},
      {Read::OptionalText, "n",
       "error occurred while decoding column \"n\": mismatched types; expected TEXT, found INTEGER"},
      {Read::Text, "bad", "error occurred while decoding column \"bad\": invalid utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(st, c.read, c.name), c.display) << c.name;
}

// Keywords, quotes, blanks and statement separators in a name stay one identifier.
TEST_F(ByNameTest, QuotedIdentifiersNameExactlyTheirTable) {
  // Inside a quoted SQL name a quote is doubled, so a"b has to be written "a""b". A name that
  // ended early would break the CREATE TABLE below.
  for (const std::string name : {"select", "a\"b", "x y", "\"", "t\"; DROP TABLE k; --"}) {
    SCOPED_TRACE(name);
    const std::string q = quote_identifier(name);
    ASSERT_TRUE(conn().exec("CREATE TABLE " + q + "(" + q + " TEXT)"));
    ASSERT_TRUE(conn().exec("INSERT INTO " + q + " VALUES ('v')"));
    auto st = first_row("SELECT " + q + " FROM " + q);
    EXPECT_EQ(st.column_name(0), name);
    // SQLite can take an unknown double-quoted name for a string literal, which would return the
    // name itself; the stored 'v' shows that the column was read.
    EXPECT_EQ(st.column_text(0), "v");
  }
}

}  // namespace
}  // namespace platform::sqlite
