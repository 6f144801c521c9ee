/*
 * Reads a column of a result row by name: the name is turned into an index, the stored type is
 * checked, and then the value is fetched. A missing column, another storage class or malformed
 * text comes back as an Error that names the column, so a caller can tell where query and schema
 * disagree. No type mismatch is bridged by a conversion here.
 */
#include "platform/sqlite/by_name.hpp"

#include <fmt/format.h>

#include "platform/core/text.hpp"

namespace platform::sqlite::by_name {

namespace {

std::string_view type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Real: return "REAL";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Blob: return "BLOB";
    case ColumnType::Null: return "NULL";
  }
  return "?";
}

Error mismatch(std::string_view name, ColumnType got, std::string_view want) {
  return Error::other(fmt::format("error occurred while decoding column \"{}\": mismatched types; "
                                  "expected {}, found {}",
                                  name, want, type_name(got)));
}

}  // namespace

// Names are compared exactly, case included, so "ID" does not find "id".
Result<int, Error> index_of(const Statement& st, std::string_view name) {
  for (int i = 0; i < st.column_count(); ++i) {
    if (st.column_name(i) == name) return i;
  }
  return err(Error::other(fmt::format("no column found for name: {}", name)));
}

Result<std::int64_t, Error> int64(const Statement& st, std::string_view name) {
  auto i = index_of(st, name);
  if (!i) return err(std::move(i).error());
  auto t = st.column_type(*i);
  // NULL is refused as well, and so is text that looks like a number: "12" stored as TEXT gives
  // "expected INTEGER, found TEXT".
  if (t != ColumnType::Integer) return err(mismatch(name, t, "INTEGER"));
  return st.column_int64(*i);
}

Result<std::string, Error> text(const Statement& st, std::string_view name) {
  auto i = index_of(st, name);
  if (!i) return err(std::move(i).error());
  auto t = st.column_type(*i);
  if (t != ColumnType::Text) return err(mismatch(name, t, "TEXT"));
  auto s = st.column_text(*i);
  if (!platform::text::valid_utf8(s)) {
    return err(Error::other(fmt::format("error occurred while decoding column \"{}\": invalid utf-8", name)));
  }
  return std::string(s);
}

Result<std::optional<std::string>, Error> optional_text(const Statement& st, std::string_view name) {
  auto i = index_of(st, name);
  if (!i) return err(std::move(i).error());
  // Tested before text() is called, which would refuse NULL as a mismatch. A missing column is
  // still an error, not an absent value.
  if (st.column_type(*i) == ColumnType::Null) return std::optional<std::string>{};
  auto s = text(st, name);
  if (!s) return err(std::move(s).error());
  return std::optional<std::string>(std::move(s).value());
}

}  // namespace platform::sqlite::by_name
