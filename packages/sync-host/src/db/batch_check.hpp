#pragma once
// A transaction batch runs in one transaction of its own, so a statement that ends or
// opens one inside it (BEGIN, COMMIT, END, ROLLBACK without TO) would break "all or
// nothing": it is refused before anything runs.
#include <optional>
#include <string>
#include <string_view>

namespace kavdron_sync_host::db::batch_check {

// The first statement of `sql` that controls the transaction, as its leading word in
// upper case ("COMMIT"); none when there is none. Statements are split as SQLite
// splits them: a ";" inside a string, a comment or a trigger's body ends nothing.
std::optional<std::string> transaction_control(std::string_view sql);
// The same, kept for the texts seen lately.
std::optional<std::string> cached_transaction_control(std::string_view sql);

}  // namespace kavdron_sync_host::db::batch_check
