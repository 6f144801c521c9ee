/*
 * Owns one SQLite prepared statement and turns its C calls into typed results. Values go in
 * through the bind calls, step moves to the next row, and the column reads look at that row until
 * the next step or reset. Result codes of binds and resets pass through check and those of step
 * through error, and both build the Error from the statement's own connection. Text and blob reads
 * return views into SQLite's memory, so a caller copies what it keeps past the next step.
 */
#include "platform/sqlite/statement.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/core/text.hpp"
#include "platform/json/writer.hpp"

namespace platform::sqlite {

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old handle is finalized before it is overwritten; the self check keeps a self-move from
    // destroying the handle it is about to keep.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// An empty statement has no connection to ask, so from_db gets null beside the code; stepping one
// ends here with SQLITE_MISUSE.
Error Statement::error(int code) const {
  return Error::from_db(stmt_ != nullptr ? sqlite3_db_handle(stmt_) : nullptr, code);
}

namespace {
Result<void, Error> check(const Statement& st, int rc) {
  if (rc == SQLITE_OK) return {};
  return err(Error::from_db(sqlite3_db_handle(st.raw()), rc));
}
}  // namespace

Result<void, Error> Statement::bind_null(int index) { return check(*this, sqlite3_bind_null(stmt_, index)); }

Result<void, Error> Statement::bind_int64(int index, std::int64_t value) {
  return check(*this, sqlite3_bind_int64(stmt_, index, value));
}

Result<void, Error> Statement::bind_double(int index, double value) {
  return check(*this, sqlite3_bind_double(stmt_, index, value));
}

// The explicit size lets the text hold zero bytes and lack a terminator. A view with a null data
// pointer binds NULL, not empty text.
Result<void, Error> Statement::bind_text(int index, std::string_view value) {
  return check(*this, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void, Error> Statement::bind_blob(int index, std::span<const std::byte> value) {
  return check(*this, sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

Result<void, Error> Statement::bind(int index, const Value& value) {
  struct Visit {
    Statement& st;
    int index;
    Result<void, Error> operator()(std::monostate) const { return st.bind_null(index); }
    Result<void, Error> operator()(std::int64_t v) const { return st.bind_int64(index, v); }
    Result<void, Error> operator()(double v) const { return st.bind_double(index, v); }
    Result<void, Error> operator()(const std::string& v) const { return st.bind_text(index, v); }
  };
  return std::visit(Visit{*this, index}, value);
}

Result<bool, Error> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(error(rc));
}

// SQLite's reset repeats the error of the last failed step, so an error here does not mean that
// the statement was left unreset. Bindings stay as they are.
Result<void, Error> Statement::reset() { return check(*this, sqlite3_reset(stmt_)); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// Ask before column_text or another converting read: after a conversion SQLite leaves the type
// undefined.
ColumnType Statement::column_type(int index) const { return static_cast<ColumnType>(sqlite3_column_type(stmt_, index)); }

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string_view Statement::column_text(int index) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);  // after the text call, as SQLite asks
  return p != nullptr ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

// SQLite gives a null pointer for a zero-length blob as it does for NULL, so both come back empty;
// column_type tells them apart.
std::span<const std::byte> Statement::column_blob(int index) const {
  const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  return p != nullptr ? std::span<const std::byte>(p, static_cast<std::size_t>(n)) : std::span<const std::byte>();
}

nlohmann::json Statement::column_json(int index) const {
  switch (column_type(index)) {
    case ColumnType::Integer:
      return column_int64(index);
    case ColumnType::Real: {
      const double d = column_double(index);
      // A literal such as 9e999 becomes infinity, which JSON has no number for.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case ColumnType::Text: {
      const auto text = column_text(index);
      // SQLite does not check text, so the result of CAST(x'ff' AS TEXT) gets this far; nlohmann
      // would throw when dumping it.
      if (!platform::text::valid_utf8(text)) return nullptr;
      return std::string(text);
    }
    case ColumnType::Blob:
    case ColumnType::Null:
      break;
  }
  return nullptr;
}

void Statement::append_column_json(int index, std::string& out) const {
  switch (column_type(index)) {
    case ColumnType::Integer:
      return platform::json::append_number(out, column_int64(index));
    case ColumnType::Real:
      return platform::json::append_number(out, column_double(index));
    case ColumnType::Text: {
      const auto text = column_text(index);
      if (!platform::text::valid_utf8(text)) break;
      return platform::json::append_string(out, text);
    }
    case ColumnType::Blob:
    case ColumnType::Null:
      break;
  }
  out.append("null");
}

std::string_view Statement::sql() const {
  const char* s = sqlite3_sql(stmt_);
  return s != nullptr ? std::string_view(s) : std::string_view();
}

// This is the largest parameter index, not the number of distinct parameters: ?5 alone gives 5.
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

std::string_view Statement::parameter_name(int index) const {
  const char* name = sqlite3_bind_parameter_name(stmt_, index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// BEGIN and COMMIT count as read-only too, since they do not write to the database directly.
bool Statement::readonly() const { return sqlite3_stmt_readonly(stmt_) != 0; }

}  // namespace platform::sqlite
