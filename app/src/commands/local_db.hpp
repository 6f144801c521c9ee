#pragma once
// The local database commands: the host's answers as the page's replies.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_host/db/ops.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::commands::local_db {

using Host = std::shared_ptr<kavdron_sync_host::Host>;
using Answer = platform::rt::Task<platform::shell::CommandResult>;

Answer db_use_user(Host host, std::string user_id);
Answer query_local(Host host, std::string sql, platform::json::Object params);
Answer execute_local(Host host, std::string sql, platform::json::Object params);
Answer execute_local_transaction(Host host, std::vector<kavdron_sync_host::db::ExecOp> ops);

// The same three on a thread of the blocking pool, straight from the dispatcher: none when
// the active file's pool cannot lend a connection without waiting, and the task runs instead.
using Here = std::optional<platform::shell::CommandResult>;
Here query_local_here(const Host& host, const std::string& sql, const platform::json::Object& params);
Here execute_local_here(const Host& host, const std::string& sql, const platform::json::Object& params);
Here execute_local_transaction_here(const Host& host, const std::vector<kavdron_sync_host::db::ExecOp>& ops);

}  // namespace app_lib::commands::local_db
