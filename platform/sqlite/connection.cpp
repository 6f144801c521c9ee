/*
 * Opens and owns a SQLite handle and runs SQL text on it. Multi-statement text is handled one
 * statement at a time: exec() takes statements by index from the connection's cache until a null
 * one marks the end, while prepare_next() compiles one and moves the caller's view past it. The
 * cached statements belong to the handle, so cache and handle move together and the cache goes
 * first when the handle is closed.
 */
#include "platform/sqlite/connection.hpp"

#include <sqlite3.h>

#include <climits>

namespace platform::sqlite {

void configure_library() { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

Result<Connection, Error> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  int flags = options.one_thread_at_a_time ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message lives in that
    // handle, so it is copied into the Error before the close; closing a null handle does nothing.
    Error e = db != nullptr ? Error::from_db(db, sqlite3_extended_errcode(db)) : Error::database(rc, sqlite3_errstr(rc));
    sqlite3_close(db);
    return err(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  const auto ms = options.busy_timeout.count();
  // The count is wider than the int SQLite takes, so it is clamped: -1 becomes 0, which turns
  // waiting off, and 5000 stays 5000.
  sqlite3_busy_timeout(db, ms > INT_MAX ? INT_MAX : static_cast<int>(ms < 0 ? 0 : ms));
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Finalises the cached statements first, so that they do not hold up the close of the old
    // handle.
    cache_.reset();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  cache_.reset();
  // close_v2 defers the close until any statement still alive is finalised.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

PreparedText Connection::prepared(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<StatementCache>();
  return cache_->lend(db_, sql);
}

Error Connection::error(int code) const { return Error::from_db(db_, code); }

Result<void, Error> Connection::exec(std::string_view sql) {
  auto text = prepared(sql);
  for (std::size_t i = 0;; ++i) {
    auto st = text.statement(i);
    // The first failure ends the run; the statements before it are not undone here.
    if (!st) return err(std::move(st).error());
    if (*st == nullptr) return {};
    for (;;) {
      auto row = (*st)->step();
      if (!row) return err(std::move(row).error());
      if (!*row) break;
    }
  }
}

Result<Statement, Error> Connection::prepare(std::string_view sql) {
  std::string_view rest = sql;
  return prepare_next(rest);
}

Result<Statement, Error> Connection::prepare_next(std::string_view& sql) { return detail::prepare_next(db_, sql, 0); }

Result<Statement, Error> detail::prepare_next(sqlite3* db, std::string_view& sql, unsigned flags) {
  // The length is passed to SQLite as an int, so longer text must be turned away before the cast.
  if (sql.size() >= static_cast<std::size_t>(INT_MAX)) {
    return err(Error::database(SQLITE_TOOBIG, "string or blob too big"));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(Error::from_db(db, rc));
  }
  // For "SELECT 1; SELECT 2" the first call uses 9 characters and leaves " SELECT 2"; the second
  // leaves an empty view, which tells the caller to stop.
  const std::size_t used = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
  // No progress only happens when nothing but white space or comments is left.
  sql = (used == 0 && stmt == nullptr) ? std::string_view() : sql.substr(used);
  return Statement(stmt);
}

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

}  // namespace platform::sqlite
