/*
 * Reads a shop's stored sync conflicts and shapes them as JSON. list turns result rows into
 * ConflictRow values, views parses their JSON texts into ConflictView objects, and views_json
 * writes those out. Database and column errors stop list, whereas a text that yields no JSON value
 * falls back to a default, so the rest of the conflict still appears.
 */
#include "conflicts.hpp"

#include "db_error.hpp"
#include "json_text.hpp"
#include "platform/sqlite/by_name.hpp"
#include "platform/sqlite/connection.hpp"

namespace kavdron_sync_core::conflicts {

using platform::err;

platform::Result<ConflictRow, platform::sqlite::Error> ConflictRow::read(const platform::sqlite::Statement& st) {
  namespace by_name = platform::sqlite::by_name;
  ConflictRow r;
  auto id = by_name::int64(st, "id");
  if (!id) return err(std::move(id).error());
  r.id = *id;
  // Pairs of column name and target field let one loop fill the required texts; a failure on one
  // of them fails the row.
  for (auto [name, field] : {std::pair{"table_name", &r.table_name}, std::pair{"operation", &r.operation},
                             std::pair{"row_id", &r.row_id}, std::pair{"payload", &r.payload},
                             std::pair{"updated_at", &r.updated_at}}) {
    auto v = by_name::text(st, name);
    if (!v) return err(std::move(v).error());
    *field = std::move(v).value();
  }
  // These columns may be NULL, which leaves the field empty instead of failing the row.
  for (auto [name, field] : {std::pair{"base", &r.base}, std::pair{"server_row", &r.server_row},
                             std::pair{"conflict_fields", &r.conflict_fields}}) {
    auto v = by_name::optional_text(st, name);
    if (!v) return err(std::move(v).error());
    *field = std::move(v).value();
  }
  return r;
}

std::optional<nlohmann::json> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return json_text::parse(*text);
}

SyncResult<std::vector<ConflictRow>> list(platform::sqlite::Connection& db, std::string_view shop) {
  // Ordering by id keeps the sequence stable between calls.
  auto st = db.prepare(std::string(kSelectConflicts) + " ORDER BY id ASC");
  if (!st) return err(db_error(st.error()));
  if (auto b = st->bind_text(1, shop); !b) return err(db_error(b.error()));
  std::vector<ConflictRow> out;
  for (;;) {
    auto row = st->step();
    if (!row) return err(db_error(row.error()));
    if (!*row) break;
    auto r = ConflictRow::read(*st);
    if (!r) return err(db_error(r.error()));
    out.push_back(std::move(r).value());
  }
  return out;
}

ConflictView ConflictView::from_row(const ConflictRow& row) {
  ConflictView v;
  v.id = row.id;
  v.table = row.table_name;
  v.operation = row.operation;
  v.row_id = row.row_id;
  v.updated_at = row.updated_at;
  // A payload that yields no JSON becomes an empty object, while a missing base or server row
  // becomes null, so readers can tell that there is none.
  v.mine = parse(row.payload).value_or(nlohmann::json::object());
  v.base = parse(row.base).value_or(nullptr);
  v.server = parse(row.server_row).value_or(nullptr);
  // All texts or nothing: a partial list of fields is never shown.
  if (auto fields = parse(row.conflict_fields); fields && fields->is_array()) {
    // Names are gathered apart and moved into the view at the end: ["a", 1] leaves fields
    // untouched instead of holding just "a".
    std::vector<std::string> names;
    bool all_text = true;
    for (const auto& f : *fields) {
      if (!f.is_string()) {
        all_text = false;
        break;
      }
      names.push_back(f.get<std::string>());
    }
    if (all_text) v.fields = std::move(names);
  }
  return v;
}

// Keys keep this order in the output, and rowId and updatedAt are spelled differently from the
// columns row_id and updated_at.
nlohmann::ordered_json ConflictView::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  j["table"] = table;
  j["operation"] = operation;
  j["rowId"] = row_id;
  j["mine"] = nlohmann::ordered_json(mine);
  j["base"] = nlohmann::ordered_json(base);
  j["server"] = nlohmann::ordered_json(server);
  j["fields"] = fields;
  j["updatedAt"] = updated_at;
  return j;
}

std::vector<ConflictView> views(const std::vector<ConflictRow>& rows) {
  std::vector<ConflictView> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(ConflictView::from_row(r));
  return out;
}

nlohmann::ordered_json views_json(const std::vector<ConflictView>& views) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& v : views) arr.push_back(v.to_json());
  return arr;
}

}  // namespace kavdron_sync_core::conflicts
