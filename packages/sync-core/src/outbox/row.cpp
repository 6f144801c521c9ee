/*
 * Fills an OutboxRow from the statement's current row, looking columns up by name. The order of
 * the SELECT list therefore does not matter, but every column read here has to be in it. The first
 * column that cannot be read ends the function with its error, and no partial row is returned.
 */
#include "kavdron_sync_core/outbox/row.hpp"

#include "platform/sqlite/by_name.hpp"

namespace kavdron_sync_core::outbox {

using platform::err;

platform::Result<OutboxRow, platform::sqlite::Error> OutboxRow::read(const platform::sqlite::Statement& st) {
  namespace by_name = platform::sqlite::by_name;
  OutboxRow r;
  auto id = by_name::int64(st, "id");
  if (!id) return err(std::move(id).error());
  r.id = *id;
  // Pairs each column name with a pointer to its member in r.
  for (auto [name, field] : {std::pair{"table_name", &r.table_name}, std::pair{"operation", &r.operation},
                             std::pair{"row_id", &r.row_id}, std::pair{"payload", &r.payload},
                             std::pair{"created_at", &r.created_at}}) {
    auto v = by_name::text(st, name);
    if (!v) return err(std::move(v).error());
    *field = std::move(v).value();
  }
  // These columns may be NULL, which optional_text keeps distinct from an empty text.
  for (auto [name, field] : {std::pair{"known_updated_at", &r.known_updated_at}, std::pair{"base", &r.base},
                             std::pair{"turn_id", &r.turn_id}}) {
    auto v = by_name::optional_text(st, name);
    if (!v) return err(std::move(v).error());
    *field = std::move(v).value();
  }
  auto attempts = by_name::int64(st, "attempt_count");
  if (!attempts) return err(std::move(attempts).error());
  r.attempt_count = *attempts;
  return r;
}

}  // namespace kavdron_sync_core::outbox
