/*
 * Both sinks keep the layout given by begin and apply it to each row until the next begin, so one
 * sink can gather the rows of several statements into one array.
 */
#include "db/rows.hpp"

#include <utility>

#include "platform/json/writer.hpp"

namespace kavdron_sync_host::db::rows {

void Tree::begin(const platform::sqlite::Statement&, std::span<const Column> layout) {
  layout_.assign(layout.begin(), layout.end());
}

void Tree::row(const platform::sqlite::Statement& st) {
  nlohmann::json::object_t obj;
  // Names arrive in ascending byte order, so the end is the right hint and no search is needed.
  for (const auto& [name, index] : layout_) obj.emplace_hint(obj.end(), name, st.column_json(index));
  rows_.push_back(std::move(obj));
}

void Text::begin(const platform::sqlite::Statement&, std::span<const Column> layout) {
  keys_.clear();
  for (const auto& c : layout) {
    // A name that is not UTF-8 is written as the tree would write it (replaced).
    std::string key(keys_.empty() ? "{" : ",");
    // Names are escaped once per statement, not per row: columns a and b give `{"a":` and `,"b":`,
    // and a row only puts values between them.
    key += platform::json::dump_compact(nlohmann::json(c.name));
    key += ':';
    keys_.push_back({std::move(key), c.index});
  }
}

void Text::row(const platform::sqlite::Statement& st) {
  // The count runs on across statements, so a comma also parts one statement's last row from the
  // next one's first.
  if (rows_++ > 0) out_.push_back(',');
  for (const auto& k : keys_) {
    out_.append(k.text);
    st.append_column_json(k.index, out_);
  }
  out_.push_back('}');
}

std::string Text::take() && {
  out_.push_back(']');
  return std::move(out_);
}

}  // namespace kavdron_sync_host::db::rows
