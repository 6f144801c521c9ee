#pragma once
// The statements of SQL texts a connection has run, kept prepared for the next use of the
// same text (least recently used first out). A text's statements are prepared one at a
// time as they are reached, as an uncached run would: a statement that needs the tables
// an earlier one creates prepares after that one has run.
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/sqlite/error.hpp"
#include "platform/sqlite/statement.hpp"

struct sqlite3;

namespace platform::sqlite {

class StatementCache;

namespace detail {
struct CachedText {
  std::string sql;
  struct Piece {
    Statement st;
    std::size_t begin = 0, end = 0;  // its text within sql
  };
  std::vector<Piece> pieces;
  std::size_t rest = 0;  // where the statements not prepared yet begin
  bool in_use = false;
};
}  // namespace detail

// One text lent from a cache. Its statements are reset and their bindings cleared when
// it goes back, so the next user sees them fresh.
class PreparedText {
 public:
  PreparedText(PreparedText&& other) noexcept;
  PreparedText& operator=(PreparedText&&) = delete;
  PreparedText(const PreparedText&) = delete;
  PreparedText& operator=(const PreparedText&) = delete;
  ~PreparedText();

  // Statement `i` of the text (from 0), prepared now when it has not been yet; nullptr
  // past the last one. Ask in order: statement i + 1 is prepared only after i was asked for.
  Result<Statement*, Error> statement(std::size_t i);
  // Statement i's own text (valid while this is held).
  std::string_view text(std::size_t i) const;

 private:
  friend class StatementCache;
  PreparedText(sqlite3* db, detail::CachedText* entry, std::unique_ptr<detail::CachedText> own, bool persistent)
      : db_(db), entry_(entry), own_(std::move(own)), persistent_(persistent) {}
  sqlite3* db_ = nullptr;
  detail::CachedText* entry_ = nullptr;
  std::unique_ptr<detail::CachedText> own_;  // a text run once, not kept
  bool persistent_ = false;
  std::size_t used_ = 0;  // statements handed out
};

class StatementCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 64;
  // Longer texts (scripts, generated batches) are prepared for one use only.
  static constexpr std::size_t kMaxTextBytes = 16 * 1024;

  explicit StatementCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  PreparedText lend(sqlite3* db, std::string_view sql);
  std::size_t size() const { return lru_.size(); }

 private:
  std::size_t capacity_;
  std::list<detail::CachedText> lru_;  // front = most recently lent
  std::unordered_map<std::string_view, std::list<detail::CachedText>::iterator> by_text_;
};

}  // namespace platform::sqlite
