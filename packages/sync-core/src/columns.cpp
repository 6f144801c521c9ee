#include "kavdron_sync_core/columns.hpp"

#include "db_error.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/identifier.hpp"

namespace kavdron_sync_core::columns {

using platform::err;
using platform::sqlite::ColumnType;
using platform::sqlite::quote_identifier;

// Folds ASCII case because SQLite table names ignore it: "Sync_x" is caught as well as "sync_x".
bool is_engine_table(std::string_view name) {
  constexpr std::string_view prefix = "sync_";
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

SyncResult<std::shared_ptr<const TableColumns>> Columns::get(platform::sqlite::Connection& db,
                                                             std::string_view table) {
  using Entry = std::shared_ptr<const TableColumns>;
  if (!is_ident(table) || is_engine_table(table)) return Entry{};
  {
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(table); it != cache_.end()) return it->second;
  }

  auto st = db.prepare("PRAGMA table_info(" + quote_identifier(table) + ")");
  if (!st) return err(db_error(st.error()));
  int name_col = -1, notnull_col = -1, default_col = -1;
  for (int i = 0; i < st->column_count(); ++i) {
    auto n = st->column_name(i);
    if (n == "name") name_col = i;
    else if (n == "notnull") notnull_col = i;
    else if (n == "dflt_value") default_col = i;
  }

  auto cols = std::make_shared<TableColumns>();
  bool any = false;
  for (;;) {
    auto row = st->step();
    if (!row) return err(db_error(row.error()));
    if (!*row) break;
    any = true;
    if (name_col < 0 || st->column_type(name_col) != ColumnType::Text) continue;
    std::string name(st->column_text(name_col));
    cols->names.insert(name);
    if (notnull_col >= 0 && default_col >= 0 && st->column_type(notnull_col) == ColumnType::Integer &&
        st->column_int64(notnull_col) == 1 && st->column_type(default_col) != ColumnType::Null) {
      cols->not_null_with_default.insert(std::move(name));
    }
  }
  // An unknown table yields no rows. Null results are not cached, so a table created later is
  // found on the next call.
  if (!any || !cols->names.contains("id")) return Entry{};
  cols->has_sync_seq = cols->names.contains("sync_seq");
  cols->has_updated_at = cols->names.contains("updated_at");

  Entry entry = std::move(cols);
  // The lock is not held during the query, so two threads may both read the same table; the later
  // result then replaces the earlier.
  std::lock_guard lock(mu_);
  cache_.insert_or_assign(std::string(table), entry);
  return entry;
}

}  // namespace kavdron_sync_core::columns
