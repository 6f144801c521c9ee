/*
 * Turns a download plan into JSON text and back. to_text writes the keys that the two Decode
 * readers ask for, so a renamed key has to change on both sides; a stored plan that no longer
 * decodes is treated as none and gets built anew.
 */
#include "bootstrap/plan.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/writer.hpp"

namespace kavdron_sync_core::bootstrap {

std::string Plan::to_text() const {
  // ordered_json keeps keys in insertion order, where plain json would sort them.
  nlohmann::ordered_json tables_json = nlohmann::ordered_json::array();
  for (const auto& t : tables) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["name"] = t.name;
    e["tier"] = tiers::name(t.tier);
    e["rows"] = t.rows ? nlohmann::ordered_json(*t.rows) : nlohmann::ordered_json(nullptr);
    tables_json.push_back(std::move(e));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["lsn"] = lsn;
  j["tables"] = std::move(tables_json);
  j["topup"] = topup;
  return platform::json::dump_compact(j);
}

std::vector<std::string> Plan::tables_up_to(tiers::Tier t) const {
  std::vector<std::string> out;
  for (const auto& table : tables) {
    // Compares the enum's values, so the tiers must stay numbered from earliest to latest.
    if (table.tier <= t) out.push_back(table.name);
  }
  return out;
}

}  // namespace kavdron_sync_core::bootstrap

using kavdron_sync_core::bootstrap::Plan;
using kavdron_sync_core::bootstrap::PlanTable;

platform::Result<PlanTable, std::string> platform::json::Decode<PlanTable>::read(const platform::json::Value& v) {
  RecordReader r(v, "PlanTable", {"name", "tier", "rows"});
  PlanTable t;
  r.required("name", t.name);
  r.required("tier", t.tier);
  r.optional("rows", t.rows);
  return r.finish(std::move(t));
}

platform::Result<Plan, std::string> platform::json::Decode<Plan>::read(const platform::json::Value& v) {
  RecordReader r(v, "Plan", {"lsn", "tables", "topup"});
  Plan p;
  r.required("lsn", p.lsn);
  r.required("tables", p.tables);
  r.defaulted("topup", p.topup);
  return r.finish(std::move(p));
}
