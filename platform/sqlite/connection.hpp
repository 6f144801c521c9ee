#pragma once
// RAII SQLite connection with extended result codes and a busy time-out.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/sqlite/error.hpp"
#include "platform/sqlite/statement.hpp"
#include "platform/sqlite/statement_cache.hpp"

struct sqlite3;

namespace platform::sqlite {

// Once at start-up, before any thread uses SQLite: no memory statistics. Nothing here reads
// them, and keeping them takes a lock shared by every thread around each allocation SQLite
// makes. Without effect once the library is in use.
void configure_library();

struct OpenOptions {
  bool create_if_missing = true;
  bool read_only = false;
  std::chrono::milliseconds busy_timeout{5000};
  // The caller promises one thread at a time (a pool's lending does): SQLite then takes no
  // lock of its own around every call.
  bool one_thread_at_a_time = false;
};

class Connection {
 public:
  static Result<Connection, Error> open(const std::filesystem::path& path, const OpenOptions& options = {});

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of the text, discarding rows.
  Result<void, Error> exec(std::string_view sql);
  // Prepares the first statement of the text; the rest is ignored.
  Result<Statement, Error> prepare(std::string_view sql);
  // Prepares the first statement of `sql` and moves `sql` past it. The statement is empty
  // when only white space or comments were left; stop when `sql` is empty.
  Result<Statement, Error> prepare_next(std::string_view& sql);
  // The statements of `sql` from this connection's cache (see statement_cache.hpp).
  PreparedText prepared(std::string_view sql);

  std::int64_t total_changes() const;  // sqlite3_total_changes64
  std::int64_t changes() const;        // sqlite3_changes64: the most recent write statement
  std::int64_t last_insert_rowid() const;
  bool autocommit() const;  // false while a transaction is open
  sqlite3* raw() const { return db_; }

  // The connection's current error as an Error, for a failing call's result code.
  Error error(int code) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;  // made on first use
};

namespace detail {
// Connection::prepare_next with sqlite3_prepare_v3's flags.
Result<Statement, Error> prepare_next(sqlite3* db, std::string_view& sql, unsigned flags);
}  // namespace detail

}  // namespace platform::sqlite
