#include "db/params.hpp"

#include <utility>

namespace kavdron_sync_host::db::params {

namespace {

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Index just past the closing `close` of a quoted run that starts at `open_at`; a
// doubled closing character stays inside when `doubling` is on.
std::size_t skip_quoted(std::string_view s, std::size_t open_at, char close, bool doubling) {
  std::size_t i = open_at + 1;
  while (i < s.size()) {
    if (s[i] == close) {
      if (doubling && i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

}  // namespace

Rewritten replace_named_params(std::string_view sql, const nlohmann::json& params) {
  Rewritten out;
  out.sql.reserve(sql.size());
  const bool have_object = params.is_object();
  std::size_t i = 0;
  const std::size_t n = sql.size();
  // All the characters that matter are ASCII, and UTF-8 never repeats an ASCII byte
  // inside a multi-byte character, so a byte scan equals a character scan here.
  while (i < n) {
    const char c = sql[i];
    std::size_t end = i;
    if (c == '\'') {
      end = skip_quoted(sql, i, '\'', true);
    } else if (c == '"') {
      end = skip_quoted(sql, i, '"', true);
    } else if (c == '`') {
      end = skip_quoted(sql, i, '`', true);
    } else if (c == '[') {
      end = skip_quoted(sql, i, ']', false);
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const auto lf = sql.find('\n', i + 2);
      end = lf == std::string_view::npos ? n : lf + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const auto close = sql.find("*/", i + 2);
      end = close == std::string_view::npos ? n : close + 2;
    } else if (c == ':' && i + 1 < n && is_name_start(sql[i + 1])) {
      std::size_t j = i + 2;
      while (j < n && is_name_char(sql[j])) ++j;
      const std::string_view name = sql.substr(i + 1, j - i - 1);
      out.sql.push_back('?');
      const nlohmann::json* value = nullptr;
      if (have_object) {
        auto it = params.find(name);
        if (it != params.end()) value = &*it;
      }
      out.values.push_back(value != nullptr ? *value : nlohmann::json());
      i = j;
      continue;
    } else {
      end = i + 1;
    }
    out.sql.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

platform::Result<std::vector<platform::sqlite::Value>, std::string> build_args(std::vector<nlohmann::json> values) {
  std::vector<platform::sqlite::Value> args;
  args.reserve(values.size());
  for (auto& v : values) args.push_back(platform::sqlite::from_json(std::move(v)));
  return args;
}

}  // namespace kavdron_sync_host::db::params
