#pragma once
// Building blocks of the row writer: queued local writes, the keys and the
// statement text for one server row, and how its values are bound.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/columns.hpp"
#include "kavdron_sync_core/error.hpp"
#include "platform/sqlite/value.hpp"

namespace platform::sqlite {
class Connection;
class Statement;
}

namespace kavdron_sync_core::apply {

struct DeletedLocally {
  bool operator==(const DeletedLocally&) const = default;
};
// The queued upsert payloads of one row, oldest first (possibly none).
using QueuedUpserts = std::vector<nlohmann::json>;
using PendingWrite = std::variant<DeletedLocally, QueuedUpserts>;
using PendingWrites = std::map<std::string, PendingWrite, std::less<>>;

// The 'pending' and 'syncing' outbox rows of `table`, whatever their shop.
SyncResult<PendingWrites> pending_writes(platform::sqlite::Connection& db, std::string_view table);

// The row's keys, in its key order, that the table has, that are identifiers, and that
// are not a null for a NOT NULL column with a default (so the default or the stored value stays).
std::vector<std::string_view> write_keys(const nlohmann::json& row, const columns::TableColumns& cols);

// write_keys for the rows of a page, which mostly share their keys: a key the row before
// had at the same place is not looked up in the table's columns again.
class KeyPicker {
 public:
  explicit KeyPicker(const columns::TableColumns& cols) : cols_(cols) {}
  // Picks the keys of `row` and their values; both stay valid while `row` lives, until
  // the next pick.
  void pick(const nlohmann::json& row);
  const std::vector<std::string_view>& keys() const { return keys_; }
  const std::vector<const nlohmann::json*>& values() const { return values_; }

 private:
  struct Seen {
    std::string key;  // a copy: the row before may be gone
    bool column = false;  // a column of the table, and an identifier
    bool not_null_with_default = false;
  };
  const columns::TableColumns& cols_;
  std::vector<Seen> seen_;
  std::vector<std::string_view> keys_;
  std::vector<const nlohmann::json*> values_;
};

// The server row with every queued payload laid over it; "id" and "sync_seq" stay the server's.
nlohmann::json rebase(const nlohmann::json& server_row, const QueuedUpserts& queued);

// The insert-or-update statement for a row of `table` writing `keys`. The guarded form writes
// nothing while a local write of the row is queued; its two extra parameters (table name and
// row id) follow the row's values. The order guard keeps a stored newer version of the row.
std::string build_upsert(std::string_view table, const std::vector<std::string_view>& keys,
                         bool has_sync_seq, bool has_updated_at, bool guarded, bool order_guard);

using Args = std::vector<platform::sqlite::Value>;

// Appends `value` as one argument by the JSON rule of platform/sqlite/value.hpp, with a
// string that is a space-separated UTC timestamp stored in its ISO form.
void bind(Args& args, const nlohmann::json& value);

// Binds `args` to the statement's parameters 1..n.
SyncResult<void> bind_args(platform::sqlite::Statement& st, const Args& args);

// Binds `values` to the statement's parameters 1..n by the rule of `bind`, with no Args
// made on the way.
SyncResult<void> bind_values(platform::sqlite::Statement& st, const std::vector<const nlohmann::json*>& values);

}  // namespace kavdron_sync_core::apply
