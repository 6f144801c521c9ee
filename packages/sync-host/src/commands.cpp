/*
 * Runs the host's database commands and shapes their results: a query gives text, a change gives
 * JSON, and a failure passes on the error from the layer below. The coroutine forms own their
 * arguments and share the host, so both last across a suspension. The `_here` forms borrow theirs,
 * finish before returning, and give nullopt when the pool yields no result in place.
 */
#include "kavdron_sync_host/commands.hpp"

#include <utility>

namespace kavdron_sync_host::commands {

platform::rt::Task<CommandOutcome> db_use_user(std::shared_ptr<Host> host, std::string user_id) {
  auto changed = co_await host->use_user(std::move(user_id));
  if (!changed) co_return platform::err(std::move(changed).error());
  co_return nlohmann::json(*changed);
}

platform::rt::Task<TextOutcome> query_local(std::shared_ptr<Host> host, std::string sql, db::ops::Params params) {
  co_return co_await db::ops::query_text(host->db().pool(), std::move(sql), std::move(params));
}

platform::rt::Task<CommandOutcome> execute_local(std::shared_ptr<Host> host, std::string sql, db::ops::Params params) {
  auto r = co_await db::ops::execute(host->db().pool(), std::move(sql), std::move(params));
  if (!r) co_return platform::err(std::move(r).error());
  co_return r->to_json();
}

platform::rt::Task<CommandOutcome> execute_local_transaction(std::shared_ptr<Host> host, std::vector<db::ExecOp> ops) {
  auto r = co_await host->db().execute_tx(std::move(ops));
  if (!r) co_return platform::err(std::move(r).error());
  // A batch has no row count to report, so success is JSON null.
  co_return nlohmann::json(nullptr);
}

std::optional<TextOutcome> query_local_here(const Host& host, std::string_view sql, const db::ops::Params& params) {
  return db::ops::query_text_here(*host.db().pool(), sql, params);
}

std::optional<CommandOutcome> execute_local_here(const Host& host, std::string_view sql, const db::ops::Params& params) {
  auto r = db::ops::execute_here(*host.db().pool(), sql, params);
  // An empty optional is "no answer" and stays apart from an error, which is a real answer from
  // the database layer.
  if (!r) return std::nullopt;
  if (!*r) return platform::err(std::move(*r).error());
  return CommandOutcome((*r)->to_json());
}

std::optional<CommandOutcome> execute_local_transaction_here(const Host& host, const std::vector<db::ExecOp>& ops) {
  auto r = db::ops::execute_tx_here(*host.db().pool(), ops);
  if (!r) return std::nullopt;
  if (!*r) return platform::err(std::move(*r).error());
  return CommandOutcome(nlohmann::json(nullptr));
}

}  // namespace kavdron_sync_host::commands
