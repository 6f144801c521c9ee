#pragma once
// The one error type of the SQLite layer, with the display texts the page sees.
#include <string>

struct sqlite3;

namespace platform::sqlite {

struct Error {
  enum class Kind {
    Database,      // SQLite refused something: extended result code + sqlite3_errmsg
    PoolTimedOut,  // no connection became free within the acquire time-out
    PoolClosed,    // the pool was closed before a connection was handed out
    Io,            // file system trouble around the database
    Other,         // anything else (the message is the whole display text)
  };

  Kind kind = Kind::Other;
  int code = 0;         // extended result code, Database only
  std::string message;  // Database, Io, Other

  static Error database(int code, std::string message);
  // Reads the connection's current message; `code` is the failing call's result code.
  static Error from_db(sqlite3* db, int code);
  static Error pool_timed_out();
  static Error pool_closed();
  static Error io(std::string message);
  static Error other(std::string message);

  bool is_database() const { return kind == Kind::Database; }
  // SQLITE_CONSTRAINT and its extended forms.
  bool is_constraint() const;

  // "error returned from database: (code: N) MESSAGE",
  // "pool timed out while waiting for an open connection",
  // "attempted to acquire a connection on a closed pool", or the message.
  std::string display() const;
};

}  // namespace platform::sqlite
