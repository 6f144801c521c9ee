/*
 * Turns sync data between its stored, in-memory and JSON forms. On the way out, from_outbox maps
 * queued rows to mutations, and push_body joins them with the turns into one request body. On the
 * way in, the Decode specialisations read replies field by field through a RecordReader, and the
 * rows of events and table pages pass through RowObject, so that anything but a JSON object is
 * refused. The two batch helpers pull turn ids and row ids out of the same kind of outbox rows.
 */
#include "kavdron_sync_core/types.hpp"

#include "json_text.hpp"
#include "platform/sqlite/by_name.hpp"

namespace kavdron_sync_core::types {

namespace {
// A row: a JSON object and nothing else.
struct RowObject {
  nlohmann::json value;
};
}  // namespace

}  // namespace kavdron_sync_core::types

// Placed between two stretches of the types namespace: a specialisation must be declared before
// the first use that would instantiate it, which is the reading of optional and listed RowObjects
// further down.
template <>
struct platform::json::Decode<kavdron_sync_core::types::RowObject> {
  static platform::Result<kavdron_sync_core::types::RowObject, std::string> read(const platform::json::Value& v) {
    if (!v.is_object()) return err(invalid_type(v, "a map"));
    return kavdron_sync_core::types::RowObject{to_nlohmann(v)};
  }
};

namespace kavdron_sync_core::types {

using platform::err;

platform::Result<PushTurn, platform::sqlite::Error> PushTurn::read(const platform::sqlite::Statement& st) {
  PushTurn t;
  // Pairs each column name with a pointer to its member, so one loop fills all three, and the
  // first column that fails ends the read with its error.
  for (auto [name, field] :
       {std::pair{"id", &t.id}, std::pair{"seller_id", &t.seller_id}, std::pair{"started_at", &t.started_at}}) {
    auto v = platform::sqlite::by_name::text(st, name);
    if (!v) return err(std::move(v).error());
    *field = std::move(v).value();
  }
  return t;
}

nlohmann::json PushTurn::to_json() const {
  return nlohmann::json{{"id", id}, {"seller_id", seller_id}, {"started_at", started_at}};
}

// Gives one mutation per row in the same order, so position i in the result is rows[i]. A delete
// carries the row id and no row data; any other operation text is sent as an upsert with the
// parsed payload and, if stored, the base.
std::vector<PushMutation> PushMutation::from_outbox(const std::vector<outbox::OutboxRow>& rows) {
  std::vector<PushMutation> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    PushMutation m;
    m.table = r.table_name;
    m.known_updated_at = r.known_updated_at;
    if (r.operation == "delete") {
      m.operation = "delete";
      m.id = r.row_id;
    } else {
      m.operation = "upsert";
      m.row = json_text::parse(r.payload);
      if (r.base) m.base = json_text::parse(*r.base);
    }
    // made_at is set together with turn_id or not at all, so a row outside a turn sends neither
    // key.
    if (r.turn_id) {
      m.turn_id = r.turn_id;
      m.made_at = r.created_at;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Unset optionals are left out as keys rather than sent as null. A delete thus becomes table,
// operation and id, plus whichever of known_updated_at, turn_id and made_at are set.
nlohmann::json PushMutation::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["table"] = table;
  j["operation"] = operation;
  if (row) j["row"] = *row;
  if (id) j["id"] = *id;
  if (known_updated_at) j["known_updated_at"] = *known_updated_at;
  if (base) j["base"] = *base;
  if (turn_id) j["turn_id"] = *turn_id;
  if (made_at) j["made_at"] = *made_at;
  return j;
}

nlohmann::json push_body(const std::vector<PushMutation>& mutations, const std::vector<PushTurn>& turns) {
  nlohmann::json body = nlohmann::json::object();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : mutations) list.push_back(m.to_json());
  body["mutations"] = std::move(list);
  // With no turns the key is missing altogether, not an empty array.
  if (!turns.empty()) {
    nlohmann::json t = nlohmann::json::array();
    for (const auto& turn : turns) t.push_back(turn.to_json());
    body["turns"] = std::move(t);
  }
  return body;
}

// Keeps row order and repeats: rows with turns a, none, a give a, a.
std::vector<std::string> batch_turn_ids(const std::vector<outbox::OutboxRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r.turn_id) out.push_back(*r.turn_id);
  }
  return out;
}

std::vector<std::string> batch_id_texts(const std::vector<outbox::OutboxRow>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(std::to_string(r.id));
  return out;
}

}  // namespace kavdron_sync_core::types

namespace t = kavdron_sync_core::types;
using platform::json::RecordReader;

// Field reads are not checked one by one; the outcome is settled in finish, the single return. row
// and old_row are read as RowObject first, then unwrapped into plain JSON.
platform::Result<t::SyncEvent, std::string> platform::json::Decode<t::SyncEvent>::read(const Value& v) {
  RecordReader r(v, "SyncEvent", {"event", "table", "row", "old_row", "lsn", "shop_id"});
  t::SyncEvent e;
  std::optional<t::RowObject> row, old_row;
  r.required("event", e.event);
  r.defaulted("table", e.table);
  r.optional("row", row);
  r.optional("old_row", old_row);
  r.defaulted("lsn", e.lsn);
  r.defaulted("shop_id", e.shop_id);
  if (row) e.row = std::move(row->value);
  if (old_row) e.old_row = std::move(old_row->value);
  return r.finish(std::move(e));
}

platform::Result<t::TableMeta, std::string> platform::json::Decode<t::TableMeta>::read(const Value& v) {
  RecordReader r(v, "TableMeta", {"name", "row_count"});
  t::TableMeta m;
  r.required("name", m.name);
  r.optional("row_count", m.row_count);
  return r.finish(std::move(m));
}

platform::Result<t::InfoResponse, std::string> platform::json::Decode<t::InfoResponse>::read(const Value& v) {
  RecordReader r(v, "InfoResponse", {"current_lsn", "tables"});
  t::InfoResponse i;
  r.required("current_lsn", i.current_lsn);
  r.required("tables", i.tables);
  return r.finish(std::move(i));
}

platform::Result<t::TablePage, std::string> platform::json::Decode<t::TablePage>::read(const Value& v) {
  RecordReader r(v, "TablePage", {"rows", "has_more", "next_cursor"});
  t::TablePage p;
  // The wrappers serve just to enforce the object rule while decoding; the JSON inside is then
  // moved out, in the same order.
  std::vector<t::RowObject> rows;
  r.defaulted("rows", rows);
  r.defaulted("has_more", p.has_more);
  r.defaulted("next_cursor", p.next_cursor);
  p.rows.reserve(rows.size());
  for (auto& row : rows) p.rows.push_back(std::move(row.value));
  return r.finish(std::move(p));
}

platform::Result<t::DeltaPage, std::string> platform::json::Decode<t::DeltaPage>::read(const Value& v) {
  RecordReader r(v, "DeltaPage", {"events", "has_more", "next_after_id"});
  t::DeltaPage p;
  r.defaulted("events", p.events);
  r.defaulted("has_more", p.has_more);
  r.defaulted("next_after_id", p.next_after_id);
  return r.finish(std::move(p));
}

platform::Result<t::PushError, std::string> platform::json::Decode<t::PushError>::read(const Value& v) {
  RecordReader r(v, "PushError", {"code", "server_row", "conflict_fields"});
  t::PushError e;
  r.required("code", e.code);
  r.optional("server_row", e.server_row);
  r.defaulted("conflict_fields", e.conflict_fields);
  return r.finish(std::move(e));
}

platform::Result<t::PushResult, std::string> platform::json::Decode<t::PushResult>::read(const Value& v) {
  RecordReader r(v, "PushResult", {"index", "ok", "error"});
  t::PushResult p;
  r.required("index", p.index);
  r.required("ok", p.ok);
  r.optional("error", p.error);
  return r.finish(std::move(p));
}

platform::Result<t::PushResponse, std::string> platform::json::Decode<t::PushResponse>::read(const Value& v) {
  RecordReader r(v, "PushResponse", {"results"});
  t::PushResponse p;
  r.defaulted("results", p.results);
  return r.finish(std::move(p));
}
