#include "app/src/commands/local_db.hpp"

#include <utility>

#include "kavdron_sync_host/commands.hpp"

namespace app_lib::commands::local_db {

namespace {

namespace body = kavdron_sync_host::commands;

Answer answer(platform::rt::Task<body::CommandOutcome> work) {
  auto outcome = co_await std::move(work);
  if (!outcome) co_return platform::shell::fail(outcome.error());
  co_return platform::shell::ok(platform::shell::JsonText(*outcome));
}

Answer answer_text(platform::rt::Task<body::TextOutcome> work) {
  auto outcome = co_await std::move(work);
  if (!outcome) co_return platform::shell::fail(outcome.error());
  co_return platform::shell::ok(platform::shell::JsonText::raw(std::move(outcome).value()));
}

}  // namespace

Answer db_use_user(Host host, std::string user_id) {
  return answer(body::db_use_user(std::move(host), std::move(user_id)));
}

Answer query_local(Host host, std::string sql, nlohmann::json::object_t params) {
  return answer_text(body::query_local(std::move(host), std::move(sql), std::move(params)));
}

Answer execute_local(Host host, std::string sql, nlohmann::json::object_t params) {
  return answer(body::execute_local(std::move(host), std::move(sql), std::move(params)));
}

Answer execute_local_transaction(Host host, std::vector<kavdron_sync_host::db::ExecOp> ops) {
  return answer(body::execute_local_transaction(std::move(host), std::move(ops)));
}

}  // namespace app_lib::commands::local_db
