#pragma once
// The bodies of the local database commands, over decoded arguments. Each answers the
// page's JSON value or its error text.
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_host/db/ops.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_sync_host::commands {

using CommandOutcome = platform::Result<nlohmann::json, std::string>;
// A value already written as compact JSON text.
using TextOutcome = platform::Result<std::string, std::string>;

// true, or false when the id is already active.
platform::rt::Task<CommandOutcome> db_use_user(std::shared_ptr<Host> host, std::string user_id);
// An array of row objects, as text.
platform::rt::Task<TextOutcome> query_local(std::shared_ptr<Host> host, std::string sql, db::ops::Params params);
// {"rowsAffected": n}
platform::rt::Task<CommandOutcome> execute_local(std::shared_ptr<Host> host, std::string sql, db::ops::Params params);
// null
platform::rt::Task<CommandOutcome> execute_local_transaction(std::shared_ptr<Host> host, std::vector<db::ExecOp> ops);

// The same three on the calling thread (which may block), when the active file's pool lends
// a connection without waiting; none when it would wait, and the caller awaits the task.
std::optional<TextOutcome> query_local_here(const Host& host, std::string_view sql, const db::ops::Params& params);
std::optional<CommandOutcome> execute_local_here(const Host& host, std::string_view sql, const db::ops::Params& params);
std::optional<CommandOutcome> execute_local_transaction_here(const Host& host, const std::vector<db::ExecOp>& ops);

}  // namespace kavdron_sync_host::commands
