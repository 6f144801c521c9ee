#pragma once
// RAII prepared statement: 1-based binding, stepping, typed and JSON column reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/sqlite/error.hpp"
#include "platform/sqlite/value.hpp"

struct sqlite3_stmt;

namespace platform::sqlite {

// SQLite's storage classes, numbered as SQLite numbers them.
enum class ColumnType { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

class Statement {
 public:
  Statement() = default;  // empty: a text holding only white space or comments prepares to this
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool empty() const { return stmt_ == nullptr; }
  sqlite3_stmt* raw() const { return stmt_; }

  // Binding; indexes count from 1.
  Result<void, Error> bind_null(int index);
  Result<void, Error> bind_int64(int index, std::int64_t value);
  Result<void, Error> bind_double(int index, double value);
  Result<void, Error> bind_text(int index, std::string_view value);  // copied by SQLite
  Result<void, Error> bind_blob(int index, std::span<const std::byte> value);
  Result<void, Error> bind(int index, const Value& value);
  // By the JSON rule of value.hpp, with the caller's variation (defined in value.cpp).
  Result<void, Error> bind_json(int index, const nlohmann::json& value, JsonRule rule = {});
  Result<void, Error> bind_json(int index, const json::Value& value, JsonRule rule = {});

  // true: a row is ready; false: the statement has finished.
  Result<bool, Error> step();
  Result<void, Error> reset();
  void clear_bindings();

  int column_count() const;
  std::string_view column_name(int index) const;  // 0-based, like every column read
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string_view column_text(int index) const;
  std::span<const std::byte> column_blob(int index) const;
  // By the value's storage class: INTEGER -> integer, REAL -> number (infinite or NaN ->
  // null), TEXT -> string (invalid UTF-8 -> null), BLOB -> null, NULL -> null.
  nlohmann::json column_json(int index) const;
  // The same value appended to `out` as compact JSON text (what dump_compact writes for it).
  void append_column_json(int index, std::string& out) const;

  std::string_view sql() const;
  int parameter_count() const;
  // "?NNN", ":name", "@name", "$name" as written; empty for an anonymous "?" or an unused index.
  std::string_view parameter_name(int index) const;
  bool readonly() const;

 private:
  Error error(int code) const;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace platform::sqlite
