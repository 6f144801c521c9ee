#include "db/placement.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/text_cache.hpp"

namespace kavdron_sync_host::db::placement {

namespace {

using platform::sqlite::Error;
using platform::sqlite::Statement;
using Args = std::span<const platform::json::Value* const>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// SQLite's identifier characters after a variable's sigil.
bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::size_t skip_to(std::string_view s, std::size_t from, char close) {
  std::size_t i = from + 1;
  while (i < s.size()) {
    if (s[i] == close) {
      if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

// The SQLite parameter index of each anonymous "?" of one statement's text, in order,
// found by reading the text as SQLite's tokenizer does and numbering as its parser does.
// `count` is the statement's highest index by the same reckoning.
struct Anonymous {
  std::vector<int> indexes;
  int count = 0;
};

Anonymous scan_anonymous(std::string_view s) {
  Anonymous out;
  std::map<std::string_view, int> named;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = skip_to(s, i, c);
    } else if (c == '[') {
      i = skip_to(s, i, ']');
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      const auto lf = s.find('\n', i + 2);
      i = lf == std::string_view::npos ? s.size() : lf + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '?') {
      std::size_t j = i + 1;
      while (j < s.size() && is_digit(s[j])) ++j;
      if (j == i + 1) {
        out.indexes.push_back(++out.count);
      } else {
        long long n = 0;
        for (std::size_t k = i + 1; k < j && n <= 1000000; ++k) n = n * 10 + (s[k] - '0');
        if (n > out.count) out.count = static_cast<int>(std::min<long long>(n, 1000000));
      }
      i = j;
    } else if (c == ':' || c == '@' || c == '$' || c == '#') {
      std::size_t j = i + 1;
      while (j < s.size() && is_id_char(s[j])) ++j;
      if (j > i + 1) {
        auto [it, fresh] = named.emplace(s.substr(i, j - i), 0);
        if (fresh) it->second = ++out.count;
      }
      i = std::max(j, i + 1);
    } else if (is_digit(c) || is_id_char(c)) {
      // A word or number: a "$" or digit inside it is not a sigil or a placeholder number.
      std::size_t j = i + 1;
      while (j < s.size() && is_id_char(s[j])) ++j;
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

// Entry number NNN of "?NNN", "$NNN" or ":NNN" (SIZE_MAX for one past any list); 0 when
// `name` is not one of those.
std::size_t numbered_entry(std::string_view name) {
  if (name.size() < 2 || (name[0] != '?' && name[0] != '$' && name[0] != ':')) return 0;
  std::size_t n = 0;
  for (char c : name.substr(1)) {
    if (!is_digit(c)) return 0;
    if (n > 100000000) return SIZE_MAX;  // far past any argument list
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n == 0 ? SIZE_MAX : n;
}

// Where each placeholder of one statement takes its value from; the text alone decides it.
struct Slot {
  enum class Kind : unsigned char { Unbound, Anonymous, Entry, Unsupported };
  Kind kind = Kind::Unbound;
  std::size_t n = 0;  // Anonymous: its place among the statement's anonymous ones, from 1; Entry: the entry
  std::string name;   // Unsupported: the placeholder as written
};
struct Plan {
  std::vector<Slot> slots;  // parameter index i at slots[i - 1]
  std::size_t anonymous = 0;
};

Plan plan_of(const Statement& st, std::string_view text) {
  Plan plan;
  const int count = st.parameter_count();
  if (count == 0) return plan;
  Anonymous anon = scan_anonymous(text);
  std::vector<int> anonymous;
  if (anon.count == count) {
    anonymous = std::move(anon.indexes);
  } else {
    // Our reading disagrees with SQLite's: fall back to its nameless indexes.
    for (int i = 1; i <= count; ++i)
      if (st.parameter_name(i).empty()) anonymous.push_back(i);
  }
  plan.slots.resize(static_cast<std::size_t>(count));
  // An index SQLite shares with a "?NNN" of the same number takes that number's entry.
  for (std::size_t k = 0; k < anonymous.size(); ++k) {
    const int index = anonymous[k];
    if (index >= 1 && index <= count) plan.slots[static_cast<std::size_t>(index) - 1] = {Slot::Kind::Anonymous, k + 1, {}};
  }
  for (int i = 1; i <= count; ++i) {
    const std::string_view name = st.parameter_name(i);
    if (name.empty()) continue;
    Slot& slot = plan.slots[static_cast<std::size_t>(i) - 1];
    const std::size_t entry = numbered_entry(name);
    slot = entry == 0 ? Slot{Slot::Kind::Unsupported, 0, std::string(name)} : Slot{Slot::Kind::Entry, entry, {}};
  }
  plan.anonymous = anonymous.size();
  return plan;
}

platform::Result<std::size_t, Error> bind_plan(Statement& st, const Plan& plan, Args args, std::size_t anonymous_before) {
  for (std::size_t k = 0; k < plan.slots.size(); ++k) {
    const Slot& slot = plan.slots[k];
    std::size_t entry = 0;  // none: stays NULL
    switch (slot.kind) {
      case Slot::Kind::Unbound:
        break;
      case Slot::Kind::Anonymous:
        entry = anonymous_before + slot.n;
        break;
      case Slot::Kind::Entry:
        entry = slot.n;
        break;
      case Slot::Kind::Unsupported:
        return platform::err(Error::other("unsupported parameter form `" + slot.name + "`: write named parameters as :name"));
    }
    if (entry != 0 && entry <= args.size()) {
      const int index = static_cast<int>(k) + 1;
      const platform::json::Value* v = args[entry - 1];
      if (auto r = v != nullptr ? st.bind_json(index, *v) : st.bind_null(index); !r) return platform::err(r.error());
    }
  }
  return plan.anonymous;
}

// Binds one statement; returns how many anonymous placeholders it used.
platform::Result<std::size_t, Error> place(Statement& st, std::string_view text, Args args,
                                           std::size_t anonymous_before) {
  const int count = st.parameter_count();
  if (count == 0) return std::size_t{0};
  const auto plan = text_cache<Plan>().get(text, [&st](std::string_view t) { return plan_of(st, t); });
  if (plan->slots.size() != static_cast<std::size_t>(count)) return bind_plan(st, plan_of(st, text), args, anonymous_before);
  return bind_plan(st, *plan, args, anonymous_before);
}

// Column order of a row object: names ascending, the last column of a repeated name.
std::vector<RowSink::Column> row_layout(const Statement& st) {
  std::vector<RowSink::Column> cols;
  const int n = st.column_count();
  cols.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cols.push_back({std::string(st.column_name(i)), i});
  std::stable_sort(cols.begin(), cols.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<RowSink::Column> out;
  out.reserve(cols.size());
  for (auto& c : cols) {
    if (!out.empty() && out.back().name == c.name) {
      out.back().index = c.index;
    } else {
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace

platform::Result<std::int64_t, Error> run_text(platform::sqlite::Connection& conn, std::string_view sql, Args args,
                                               RowSink* rows) {
  std::int64_t changed = 0;
  std::size_t anonymous_used = 0;
  auto text = conn.prepared(sql);
  for (std::size_t k = 0;; ++k) {
    auto prepared = text.statement(k);
    if (!prepared) return platform::err(std::move(prepared).error());
    if (*prepared == nullptr) break;
    Statement& st = **prepared;
    auto used = place(st, text.text(k), args, anonymous_used);
    if (!used) return platform::err(std::move(used).error());
    anonymous_used += *used;

    if (rows != nullptr && st.column_count() > 0) rows->begin(st, row_layout(st));
    const std::int64_t total_before = conn.total_changes();
    for (;;) {
      auto row = st.step();
      if (!row) return platform::err(std::move(row).error());
      if (!*row) break;
      if (rows != nullptr) rows->row(st);
    }
    if (conn.total_changes() != total_before) changed += conn.changes();
  }
  return changed;
}

}  // namespace kavdron_sync_host::db::placement
