/*
 * Turns JSON values into SQLite parameters under one shared rule, so that a value is stored alike
 * whether it passes through an `Args` list or is bound directly.
 */
#include "apply/statements.hpp"
#include "db_error.hpp"
#include "timestamps.hpp"
#include "platform/sqlite/statement.hpp"

namespace kavdron_sync_core::apply {

using platform::err;

namespace {
constexpr platform::sqlite::JsonRule kRule{.rewrite_text = timestamps::normalize};
}  // namespace

void bind(Args& args, const nlohmann::json& value) { args.push_back(platform::sqlite::from_json(value, kRule)); }

SyncResult<void> bind_args(platform::sqlite::Statement& st, const Args& args) {
  // SQLite numbers parameters from 1, so element 0 goes to parameter 1. The first failed bind ends
  // the loop, and the statement must not be stepped then.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto r = st.bind(static_cast<int>(i) + 1, args[i]); !r) return err(db_error(r.error()));
  }
  return {};
}

SyncResult<void> bind_values(platform::sqlite::Statement& st, const std::vector<const nlohmann::json*>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto r = st.bind_json(static_cast<int>(i) + 1, *values[i], kRule); !r) return err(db_error(r.error()));
  }
  return {};
}

}  // namespace kavdron_sync_core::apply
