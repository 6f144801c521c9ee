#include "app/src/commands/local_db.hpp"

#include <utility>

#include "kavdron_sync_host/commands.hpp"

namespace app_lib::commands::local_db {

namespace {

namespace body = kavdron_sync_host::commands;

platform::shell::CommandResult answer(body::CommandOutcome outcome) {
  if (!outcome) return platform::shell::fail(outcome.error());
  return platform::shell::ok(platform::shell::JsonText(*outcome));
}

}  // namespace

Answer db_use_user(Host host, std::string user_id) {
  auto work = body::db_use_user(std::move(host), std::move(user_id));
  co_return answer(co_await std::move(work));
}

Answer query_local(Host host, std::string sql, nlohmann::json::object_t params) {
  auto work = body::query_local(std::move(host), std::move(sql), std::move(params));
  co_return answer(co_await std::move(work));
}

Answer execute_local(Host host, std::string sql, nlohmann::json::object_t params) {
  auto work = body::execute_local(std::move(host), std::move(sql), std::move(params));
  co_return answer(co_await std::move(work));
}

Answer execute_local_transaction(Host host, std::vector<kavdron_sync_host::db::ExecOp> ops) {
  auto work = body::execute_local_transaction(std::move(host), std::move(ops));
  co_return answer(co_await std::move(work));
}

}  // namespace app_lib::commands::local_db
