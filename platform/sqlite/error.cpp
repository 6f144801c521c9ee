/*
 * Builds the SQLite layer's errors, one factory per kind, and turns them into display text. Each
 * factory sets the fields its kind uses and leaves the rest at their defaults, so code stays 0
 * outside Database.
 */
#include "platform/sqlite/error.hpp"

#include <sqlite3.h>

#include <utility>

namespace platform::sqlite {

Error Error::database(int code, std::string message) {
  Error e;
  e.kind = Kind::Database;
  e.code = code;
  e.message = std::move(message);
  return e;
}

Error Error::from_db(sqlite3* db, int code) {
  // The message describes the handle's latest call, so this must run before anything else uses the
  // connection. Without a handle the text is SQLite's general one for the code.
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return database(code, msg != nullptr ? msg : sqlite3_errstr(code));
}

Error Error::pool_timed_out() {
  Error e;
  e.kind = Kind::PoolTimedOut;
  return e;
}

Error Error::pool_closed() {
  Error e;
  e.kind = Kind::PoolClosed;
  return e;
}

Error Error::io(std::string message) {
  Error e;
  e.kind = Kind::Io;
  e.message = std::move(message);
  return e;
}

Error Error::other(std::string message) {
  Error e;
  e.kind = Kind::Other;
  e.message = std::move(message);
  return e;
}

// The low byte of an extended code is its primary code: a unique violation is 2067, and 2067 &
// 0xff is 19, SQLITE_CONSTRAINT.
bool Error::is_constraint() const { return kind == Kind::Database && (code & 0xff) == SQLITE_CONSTRAINT; }

std::string Error::display() const {
  switch (kind) {
    case Kind::Database:
      return "error returned from database: (code: " + std::to_string(code) + ") " + message;
    case Kind::PoolTimedOut:
      return "pool timed out while waiting for an open connection";
    case Kind::PoolClosed:
      return "attempted to acquire a connection on a closed pool";
    case Kind::Io:
    case Kind::Other:
      break;
  }
  return message;
}

}  // namespace platform::sqlite
