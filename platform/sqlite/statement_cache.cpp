/*
 * Keeps prepared statements by SQL text and lends each kept text to one user at a time. lend marks
 * an entry in use, PreparedText::statement prepares its pieces on demand, and the destructor
 * resets them and clears the mark. A lent text can point into the cache's list, so the cache must
 * outlive it.
 */
#include "platform/sqlite/statement_cache.hpp"

#include <sqlite3.h>

#include <utility>

#include "platform/sqlite/connection.hpp"

namespace platform::sqlite {

// Clearing the source's entry_ keeps its destructor from marking the text as free while the new
// holder still uses it.
PreparedText::PreparedText(PreparedText&& other) noexcept
    : db_(other.db_),
      entry_(std::exchange(other.entry_, nullptr)),
      own_(std::move(other.own_)),
      persistent_(other.persistent_),
      used_(other.used_) {}

PreparedText::~PreparedText() {
  if (entry_ == nullptr) return;
  for (std::size_t i = 0; i < used_ && i < entry_->pieces.size(); ++i) {
    Statement& st = entry_->pieces[i].st;
    // The step's own error was answered already; reset only readies the statement.
    (void)st.reset();
    st.clear_bindings();
  }
  entry_->in_use = false;
}

Result<Statement*, Error> PreparedText::statement(std::size_t i) {
  auto& e = *entry_;
  while (i >= e.pieces.size()) {
    std::string_view rest = std::string_view(e.sql).substr(e.rest);
    if (rest.empty()) return static_cast<Statement*>(nullptr);
    auto st = detail::prepare_next(db_, rest, persistent_ ? SQLITE_PREPARE_PERSISTENT : 0);
    if (!st) return err(std::move(st).error());
    const std::size_t begin = e.rest;
    // prepare_next has shortened rest to what follows: of the 18 bytes of "SELECT 1; SELECT 2" 9
    // remain, so piece 0 spans 0 to 9.
    e.rest = e.sql.size() - rest.size();
    if (st->empty()) continue;  // white space or a comment only
    e.pieces.push_back({std::move(st).value(), begin, e.rest});
  }
  if (i + 1 > used_) used_ = i + 1;
  // The pointer holds only until a further piece is prepared, since the vector may then move its
  // statements.
  return &e.pieces[i].st;
}

std::string_view PreparedText::text(std::size_t i) const {
  const auto& p = entry_->pieces[i];
  return std::string_view(entry_->sql).substr(p.begin, p.end - p.begin);
}

PreparedText StatementCache::lend(sqlite3* db, std::string_view sql) {
  auto once = [&] {
    auto own = std::make_unique<detail::CachedText>();
    own->sql = std::string(sql);
    own->in_use = true;
    auto* entry = own.get();
    return PreparedText(db, entry, std::move(own), false);
  };
  if (capacity_ == 0 || sql.size() > kMaxTextBytes) return once();
  if (auto it = by_text_.find(sql); it != by_text_.end()) {
    auto node = it->second;
    if (node->in_use) return once();  // lent already (a nested run of the same text)
    // Splicing moves the node without invalidating the iterator and the view that by_text_ holds.
    lru_.splice(lru_.begin(), lru_, node);
    node->in_use = true;
    return PreparedText(db, &*node, nullptr, true);
  }
  if (lru_.size() >= capacity_) {
    // The least recently used text that is not lent goes.
    for (auto it = std::prev(lru_.end());; --it) {
      if (!it->in_use) {
        // The map key views the node's string, so it has to go before the node does.
        by_text_.erase(std::string_view(it->sql));
        lru_.erase(it);
        break;
      }
      if (it == lru_.begin()) return once();
    }
  }
  lru_.emplace_front();
  auto node = lru_.begin();
  node->sql = std::string(sql);
  node->in_use = true;
  // The key views the node's own copy, as the caller's sql may be gone by the next lookup.
  by_text_.emplace(std::string_view(node->sql), node);
  return PreparedText(db, &*node, nullptr, true);
}

}  // namespace platform::sqlite
