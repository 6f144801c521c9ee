#include "db/batch_check.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "db/text_cache.hpp"

namespace kavdron_sync_host::db::batch_check {

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

// The index past the token that starts at i when it is a string, quoted name or
// comment; i itself otherwise.
std::size_t skip_quoted(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    const char close = c == '[' ? ']' : c;
    const auto end = s.find(close, i + 1);
    return end == std::string_view::npos ? s.size() : end + 1;  // a doubled quote re-enters here
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    const auto lf = s.find('\n', i + 2);
    return lf == std::string_view::npos ? s.size() : lf + 1;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    const auto end = s.find("*/", i + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  return i;
}

// The words of a statement's start, upper-cased, skipping white space and comments.
struct Words {
  std::string_view s;
  std::size_t i = 0;
  std::string next() {
    while (i < s.size()) {
      if (std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
      } else if (const auto j = skip_quoted(s, i); j != i && (s[i] == '-' || s[i] == '/')) {
        i = j;
      } else {
        break;
      }
    }
    std::string w;
    while (i < s.size() && word_char(s[i])) w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++]))));
    return w;
  }
};

bool controls_transaction(std::string_view statement) {
  Words words{statement};
  const std::string first = words.next();
  if (first == "BEGIN" || first == "COMMIT" || first == "END") return true;
  if (first != "ROLLBACK") return false;
  // ROLLBACK [TRANSACTION] TO [SAVEPOINT] name only returns to a savepoint.
  std::string second = words.next();
  if (second == "TRANSACTION") second = words.next();
  return second != "TO";
}

}  // namespace

std::optional<std::string> transaction_control(std::string_view sql) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i <= sql.size()) {
    if (i < sql.size()) {
      const std::size_t j = skip_quoted(sql, i);
      if (j != i) {
        i = j;
        continue;
      }
      if (sql[i] != ';') {
        ++i;
        continue;
      }
    }
    // A ";" (or the end) closes a statement only when SQLite agrees that the text up to
    // it is complete; inside CREATE TRIGGER ... BEGIN ... END it is not.
    const std::string piece(sql.substr(start, std::min(i + 1, sql.size()) - start));
    if (i == sql.size() || sqlite3_complete(piece.c_str())) {
      if (controls_transaction(piece)) {
        Words words{piece};
        return words.next();
      }
      start = i + 1;
    }
    ++i;
  }
  return std::nullopt;
}

namespace {
struct Control {
  std::optional<std::string> keyword;
};
}  // namespace

std::optional<std::string> cached_transaction_control(std::string_view sql) {
  return text_cache<Control>().get(sql, [](std::string_view text) { return Control{transaction_control(text)}; })->keyword;
}

}  // namespace kavdron_sync_host::db::batch_check
