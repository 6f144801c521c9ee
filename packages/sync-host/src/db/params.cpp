#include "db/params.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "db/text_cache.hpp"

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

Rewrite rewrite(std::string_view sql) {
  Rewrite out;
  out.sql.reserve(sql.size());
  // Each distinct name is one numbered parameter ("?N"), bound once however often the text
  // uses it. A text that also holds "?", "?N", ":N" or "$N" keeps one "?" per use instead,
  // because those count entries by position among all the anonymous ones.
  struct Use {
    std::size_t at;      // of its "?" in out.sql
    std::size_t number;  // of its name, from 1
  };
  std::vector<Use> uses;
  std::unordered_map<std::string_view, std::size_t> numbers;
  std::vector<std::string_view> distinct;
  bool positional = false;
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
      auto [known, fresh] = numbers.try_emplace(name, distinct.size() + 1);
      if (fresh) distinct.push_back(name);
      uses.push_back({out.sql.size(), known->second});
      out.sql.push_back('?');
      i = j;
      continue;
    } else if (c == '?' || ((c == ':' || c == '$') && i + 1 < n && sql[i + 1] >= '0' && sql[i + 1] <= '9')) {
      positional = true;
      end = i + 1;
    } else {
      end = i + 1;
    }
    out.sql.append(sql.substr(i, end - i));
    i = end;
  }
  if (positional) {
    out.names.reserve(uses.size());
    for (const Use& u : uses) out.names.emplace_back(distinct[u.number - 1]);
    return out;
  }
  std::string numbered;
  numbered.reserve(out.sql.size() + uses.size() * 2);
  std::size_t from = 0;
  for (const Use& u : uses) {
    numbered.append(out.sql, from, u.at + 1 - from);
    numbered.append(std::to_string(u.number));
    from = u.at + 1;
  }
  numbered.append(out.sql, from);
  out.sql = std::move(numbered);
  out.names.assign(distinct.begin(), distinct.end());
  return out;
}

std::shared_ptr<const Rewrite> cached_rewrite(std::string_view sql) {
  return text_cache<Rewrite>().get(sql, [](std::string_view text) { return rewrite(text); });
}

std::vector<const nlohmann::json*> lookup(const Rewrite& r, const nlohmann::json& params) {
  std::vector<const nlohmann::json*> out(r.names.size(), nullptr);
  if (!params.is_object()) return out;
  for (std::size_t k = 0; k < r.names.size(); ++k) {
    auto it = params.find(r.names[k]);
    if (it != params.end()) out[k] = &*it;
  }
  return out;
}

std::vector<const platform::json::Value*> lookup(const Rewrite& r, const platform::json::Value& params) {
  std::vector<const platform::json::Value*> out(r.names.size(), nullptr);
  for (std::size_t k = 0; k < r.names.size(); ++k) out[k] = params.find(r.names[k]);
  return out;
}

Rewritten replace_named_params(std::string_view sql, const nlohmann::json& params) {
  Rewrite r = rewrite(sql);
  Rewritten out;
  out.values.reserve(r.names.size());
  for (const nlohmann::json* v : lookup(r, params)) out.values.push_back(v != nullptr ? *v : nlohmann::json());
  out.sql = std::move(r.sql);
  return out;
}

platform::Result<std::vector<platform::sqlite::Value>, std::string> build_args(std::vector<nlohmann::json> values) {
  std::vector<platform::sqlite::Value> args;
  args.reserve(values.size());
  for (auto& v : values) args.push_back(platform::sqlite::from_json(std::move(v)));
  return args;
}

}  // namespace kavdron_sync_host::db::params
