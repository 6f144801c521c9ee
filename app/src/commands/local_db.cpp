/*
 * Passes the page's database commands to the sync host and turns the outcomes into replies. Each
 * command exists as a task, and the query and execute ones also as a direct call that may decline.
 * Tasks go through answer and direct calls through answered; both end in the result overload for
 * their outcome type, so the two routes build replies the same way.
 */
#include "app/src/commands/local_db.hpp"

#include <utility>

#include "kavdron_sync_host/commands.hpp"

namespace app_lib::commands::local_db {

namespace {

namespace body = kavdron_sync_host::commands;
using platform::shell::CommandResult;

CommandResult result(body::CommandOutcome outcome) {
  if (!outcome) return platform::shell::fail(outcome.error());
  return platform::shell::ok(platform::shell::JsonText(*outcome));
}

// Chosen for outcomes that carry text: raw takes the string as the reply's JSON, and the move
// avoids a copy of what may be a large result.
CommandResult result(body::TextOutcome outcome) {
  if (!outcome) return platform::shell::fail(outcome.error());
  return platform::shell::ok(platform::shell::JsonText::raw(std::move(outcome).value()));
}

// The commands below are plain functions that return this coroutine. It owns the work it awaits,
// so nothing refers back to their finished frames.
template <class Outcome>
Answer answer(platform::rt::Task<Outcome> work) {
  auto outcome = co_await std::move(work);
  co_return result(std::move(outcome));
}

template <class Outcome>
Here answered(std::optional<Outcome> outcome) {
  // None is not an error: it is handed on so that the caller can run the task form. A failed
  // statement comes back as a filled reply.
  if (!outcome) return std::nullopt;
  return result(std::move(*outcome));
}

}  // namespace

Answer db_use_user(Host host, std::string user_id) {
  return answer(body::db_use_user(std::move(host), std::move(user_id)));
}

Answer query_local(Host host, std::string sql, platform::json::Object params) {
  return answer(body::query_local(std::move(host), std::move(sql), std::move(params.value)));
}

Answer execute_local(Host host, std::string sql, platform::json::Object params) {
  return answer(body::execute_local(std::move(host), std::move(sql), std::move(params.value)));
}

Answer execute_local_transaction(Host host, std::vector<kavdron_sync_host::db::ExecOp> ops) {
  return answer(body::execute_local_transaction(std::move(host), std::move(ops)));
}

// The arguments are only borrowed, so after a none the caller still has them whole for
// query_local.
Here query_local_here(const Host& host, const std::string& sql, const platform::json::Object& params) {
  return answered(body::query_local_here(*host, sql, params.value));
}

Here execute_local_here(const Host& host, const std::string& sql, const platform::json::Object& params) {
  return answered(body::execute_local_here(*host, sql, params.value));
}

Here execute_local_transaction_here(const Host& host, const std::vector<kavdron_sync_host::db::ExecOp>& ops) {
  return answered(body::execute_local_transaction_here(*host, ops));
}

}  // namespace app_lib::commands::local_db
