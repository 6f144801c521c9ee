#include "apply/statements.hpp"
#include "db_error.hpp"
#include "timestamps.hpp"
#include "platform/sqlite/statement.hpp"

namespace kavdron_sync_core::apply {

using platform::err;

void bind(Args& args, const nlohmann::json& value) {
  args.push_back(platform::sqlite::from_json(value, {.rewrite_text = timestamps::normalize}));
}

SyncResult<void> bind_args(platform::sqlite::Statement& st, const Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto r = st.bind(static_cast<int>(i) + 1, args[i]); !r) return err(db_error(r.error()));
  }
  return {};
}

}  // namespace kavdron_sync_core::apply
