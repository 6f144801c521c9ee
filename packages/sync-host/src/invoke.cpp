#include "packages/sync-host/src/invoke.hpp"

#include <string>
#include <utility>
#include <vector>

#include "packages/sync-host/src/commands.hpp"

namespace kavdron_sync_host::commands::invoke {

namespace {

using platform::shell::CommandResult;

CommandResult answer(CommandOutcome outcome) {
  if (!outcome) return platform::shell::fail(outcome.error());
  return platform::shell::ok(platform::shell::JsonText(*outcome));
}

}  // namespace

// The page's arguments are read before the shared state, so that without a host (only
// before set-up has run) an argument error still reads as the page expects.

platform::rt::Task<CommandResult> db_use_user(platform::shell::Invoke& inv) {
  auto user_id = inv.args.get<std::string>("userId");
  if (!user_id) co_return platform::shell::fail(user_id.error());
  auto host = inv.state<Host>("host");
  if (!host) co_return platform::shell::fail(host.error());
  co_return answer(co_await commands::db_use_user(**host, std::move(user_id).value()));
}

platform::rt::Task<CommandResult> query_local(platform::shell::Invoke& inv) {
  auto sql = inv.args.get<std::string>("sql");
  if (!sql) co_return platform::shell::fail(sql.error());
  auto params = inv.args.get<nlohmann::json::object_t>("params");
  if (!params) co_return platform::shell::fail(params.error());
  auto host = inv.state<Host>("host");
  if (!host) co_return platform::shell::fail(host.error());
  co_return answer(co_await commands::query_local(**host, std::move(sql).value(), std::move(params).value()));
}

platform::rt::Task<CommandResult> execute_local(platform::shell::Invoke& inv) {
  auto sql = inv.args.get<std::string>("sql");
  if (!sql) co_return platform::shell::fail(sql.error());
  auto params = inv.args.get<nlohmann::json::object_t>("params");
  if (!params) co_return platform::shell::fail(params.error());
  auto host = inv.state<Host>("host");
  if (!host) co_return platform::shell::fail(host.error());
  co_return answer(co_await commands::execute_local(**host, std::move(sql).value(), std::move(params).value()));
}

platform::rt::Task<CommandResult> execute_local_transaction(platform::shell::Invoke& inv) {
  auto ops = inv.args.get<std::vector<db::ExecOp>>("ops");
  if (!ops) co_return platform::shell::fail(ops.error());
  auto host = inv.state<Host>("host");
  if (!host) co_return platform::shell::fail(host.error());
  co_return answer(co_await commands::execute_local_transaction(**host, std::move(ops).value()));
}

}  // namespace kavdron_sync_host::commands::invoke
