#pragma once
// What the row writer knows of a local table's columns, cached per sync manager.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kavdron_sync_core/error.hpp"

namespace platform::sqlite {
class Connection;
}

namespace kavdron_sync_core::columns {

// Whether `name` may stand, double-quoted, as a table or column name in SQL text:
// an ASCII letter or "_" first, then ASCII letters, digits or "_".
bool is_ident(std::string_view name);

// The engine's own tables ("sync_..." in any letter case, as SQLite matches names):
// never written from server rows or events.
bool is_engine_table(std::string_view name);

struct TableColumns {
  std::set<std::string, std::less<>> names;
  std::set<std::string, std::less<>> not_null_with_default;
  bool has_sync_seq = false;
  bool has_updated_at = false;
};

class Columns {
 public:
  // The table's description; absent when the name is not an identifier or names one of
  // the engine's tables, or the table does not exist or has no "id" column (nothing is
  // cached then).
  SyncResult<std::shared_ptr<const TableColumns>> get(platform::sqlite::Connection& db,
                                                      std::string_view table);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const TableColumns>, std::less<>> cache_;
};

}  // namespace kavdron_sync_core::columns
