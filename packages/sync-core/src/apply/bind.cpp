#include <limits>

#include "apply/statements.hpp"
#include "db_error.hpp"
#include "json_text.hpp"
#include "timestamps.hpp"
#include "platform/sqlite/statement.hpp"

namespace kavdron_sync_core::apply {

using platform::err;

void bind(Args& args, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      args.emplace_back(std::monostate{});
      return;
    case T::boolean:
      args.emplace_back(std::int64_t{value.get<bool>() ? 1 : 0});
      return;
    case T::number_integer:
      args.emplace_back(value.get<std::int64_t>());
      return;
    case T::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        args.emplace_back(static_cast<std::int64_t>(u));
      } else {
        args.emplace_back(static_cast<double>(u));
      }
      return;
    }
    case T::number_float:
      args.emplace_back(value.get<double>());
      return;
    case T::string: {
      const auto& s = value.get_ref<const std::string&>();
      if (auto iso = timestamps::normalize(s)) {
        args.emplace_back(std::move(*iso));
      } else {
        args.emplace_back(s);
      }
      return;
    }
    case T::array:
    case T::object:
    case T::binary:
      args.emplace_back(json_text::dump(value));
      return;
  }
}

SyncResult<void> bind_args(platform::sqlite::Statement& st, const Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    platform::Result<void, platform::sqlite::Error> r;
    const Arg& a = args[i];
    if (std::holds_alternative<std::monostate>(a)) r = st.bind_null(index);
    else if (auto* n = std::get_if<std::int64_t>(&a)) r = st.bind_int64(index, *n);
    else if (auto* d = std::get_if<double>(&a)) r = st.bind_double(index, *d);
    else r = st.bind_text(index, std::get<std::string>(a));
    if (!r) return err(db_error(r.error()));
  }
  return {};
}

}  // namespace kavdron_sync_core::apply
