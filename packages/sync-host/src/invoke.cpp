/*
 * Adapts calls from the page to the host's commands. Each entry point looks up the host, decodes
 * its arguments from inv, moves them into the command and turns the outcome into a CommandResult
 * through answer. A failed lookup or decode ends the call before the command is started.
 */
#include "kavdron_sync_host/invoke.hpp"

#include <string>
#include <utility>
#include <vector>

#include "kavdron_sync_host/commands.hpp"

namespace kavdron_sync_host::commands::invoke {

namespace {

using platform::shell::CommandResult;

CommandResult answer(CommandOutcome outcome) {
  if (!outcome) return platform::shell::fail(outcome.error());
  return platform::shell::ok(platform::shell::JsonText(*outcome));
}

}  // namespace

// Shared state first, then the page's arguments in their order: the first failure answers.

platform::rt::Task<CommandResult> db_use_user(platform::shell::Invoke& inv) {
  auto host = inv.state<Host>("host");
  if (!host) co_return platform::shell::fail(host.error());
  auto user_id = inv.args.get<std::string>("userId");
  if (!user_id) co_return platform::shell::fail(user_id.error());
  co_return answer(co_await commands::db_use_user(**host, std::move(user_id).value()));
}

namespace {

// query_local and execute_local take the same arguments: the host, `sql`, `params`.
template <class Body>
platform::rt::Task<CommandResult> with_sql_and_params(platform::shell::Invoke& inv, Body body) {
  auto host = inv.state<Host>("host");
  if (!host) co_return platform::shell::fail(host.error());
  auto sql = inv.args.get<std::string>("sql");
  if (!sql) co_return platform::shell::fail(sql.error());
  auto params = inv.args.get<nlohmann::json::object_t>("params");
  if (!params) co_return platform::shell::fail(params.error());
  // The local host stays in this coroutine's frame across the await below, so what it holds lasts
  // until the command is done.
  auto run = body(**host, std::move(sql).value(), std::move(params).value());
  co_return answer(co_await std::move(run));
}

}  // namespace

// Not a coroutine itself: it hands back the helper's task, whose frame keeps its own copy of the
// lambda. inv is held by reference and must outlive that task.
platform::rt::Task<CommandResult> query_local(platform::shell::Invoke& inv) {
  return with_sql_and_params(inv, [](Host& h, std::string sql, nlohmann::json::object_t params) {
    return commands::query_local(h, std::move(sql), std::move(params));
  });
}

platform::rt::Task<CommandResult> execute_local(platform::shell::Invoke& inv) {
  return with_sql_and_params(inv, [](Host& h, std::string sql, nlohmann::json::object_t params) {
    return commands::execute_local(h, std::move(sql), std::move(params));
  });
}

platform::rt::Task<CommandResult> execute_local_transaction(platform::shell::Invoke& inv) {
  auto host = inv.state<Host>("host");
  if (!host) co_return platform::shell::fail(host.error());
  // The whole list is decoded before the command starts, so a list that does not decode runs none
  // of its operations.
  auto ops = inv.args.get<std::vector<db::ExecOp>>("ops");
  if (!ops) co_return platform::shell::fail(ops.error());
  co_return answer(co_await commands::execute_local_transaction(**host, std::move(ops).value()));
}

}  // namespace kavdron_sync_host::commands::invoke
