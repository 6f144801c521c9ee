/*
 * Turns status values into text and JSON and decides which status changes count as structural. The
 * text names go into the JSON, and parse_readiness reads the readiness names back; log_name gives
 * the capitalised forms used in log lines. structurally_differs is what lets Emitter::update send
 * a report inside the throttle period.
 */
#include "kavdron_sync_core/status.hpp"

namespace kavdron_sync_core::status {

Readiness parse_readiness(std::string_view text) {
  if (text == "core") return Readiness::Core;
  if (text == "catalog") return Readiness::Catalog;
  if (text == "full") return Readiness::Full;
  return Readiness::None;
}

std::string_view text(Phase p) {
  switch (p) {
    case Phase::Idle: return "idle";
    case Phase::Bootstrapping: return "bootstrapping";
    case Phase::Syncing: return "syncing";
    case Phase::Ready: return "ready";
    case Phase::Offline: return "offline";
    case Phase::Error: return "error";
  }
  // Reached only by a value outside the enumerators, such as one cast from a bad integer.
  return "idle";
}

std::string_view text(Readiness r) {
  switch (r) {
    case Readiness::None: return "none";
    case Readiness::Core: return "core";
    case Readiness::Catalog: return "catalog";
    case Readiness::Full: return "full";
  }
  return "none";
}

std::string_view log_name(Phase p) {
  switch (p) {
    case Phase::Idle: return "Idle";
    case Phase::Bootstrapping: return "Bootstrapping";
    case Phase::Syncing: return "Syncing";
    case Phase::Ready: return "Ready";
    case Phase::Offline: return "Offline";
    case Phase::Error: return "Error";
  }
  return "Idle";
}

std::string_view log_name(Readiness r) {
  switch (r) {
    case Readiness::None: return "None";
    case Readiness::Core: return "Core";
    case Readiness::Catalog: return "Catalog";
    case Readiness::Full: return "Full";
  }
  return "None";
}

namespace {
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  // An absent value becomes JSON null, so its key is still present in the object.
  if (!v) return nullptr;
  return *v;
}
}  // namespace

nlohmann::ordered_json Status::to_json() const {
  // ordered_json keeps insertion order, so the assignments below fix the order of the keys.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["shopId"] = shop_id;
  j["phase"] = text(phase);
  j["readiness"] = text(readiness);
  j["progress"] = progress;
  j["etaSeconds"] = or_null(eta_seconds);
  j["startedAt"] = or_null(started_at);
  j["pending"] = pending;
  j["conflicts"] = conflicts;
  j["lastSyncedAt"] = or_null(last_synced_at);
  j["error"] = or_null(error);
  j["errorMessage"] = or_null(error_message);
  j["retryAt"] = or_null(retry_at);
  j["table"] = or_null(table);
  j["live"] = live;
  return j;
}

// Leaves out shop_id, progress, eta_seconds, started_at and error_message. Progress going from 40
// to 41 alone gives false and is subject to the throttle; the same step with a new table gives
// true.
bool structurally_differs(const Status& a, const Status& b) {
  return a.phase != b.phase || a.readiness != b.readiness || a.pending != b.pending || a.conflicts != b.conflicts ||
         a.error != b.error || a.retry_at != b.retry_at || a.last_synced_at != b.last_synced_at ||
         a.table != b.table || a.live != b.live;
}

}  // namespace kavdron_sync_core::status
