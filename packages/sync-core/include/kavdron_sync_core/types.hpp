#pragma once
// Records of the sync wire: what the back end sends, what the page hands in as events,
// and the push request the engine writes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/outbox/row.hpp"
#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {
class Statement;
}

namespace kavdron_sync_core::types {

// Rows are JSON objects from column name to value.
struct SyncEvent {
  std::string event;  // "DELETE" deletes; any other kind writes `row`
  std::string table;
  std::optional<nlohmann::json> row;
  std::optional<nlohmann::json> old_row;
  std::string lsn;
  std::string shop_id;
  bool operator==(const SyncEvent&) const = default;
};

struct TableMeta {
  std::string name;
  std::optional<std::uint64_t> row_count;
  bool operator==(const TableMeta&) const = default;
};

struct InfoResponse {
  std::string current_lsn;
  std::vector<TableMeta> tables;
  bool operator==(const InfoResponse&) const = default;
};

struct TablePage {
  std::vector<nlohmann::json> rows;
  bool has_more = false;
  std::string next_cursor;
  bool operator==(const TablePage&) const = default;
};

struct DeltaPage {
  std::vector<SyncEvent> events;
  bool has_more = false;
  std::int64_t next_after_id = 0;
  bool operator==(const DeltaPage&) const = default;
};

struct PushError {
  std::string code;
  std::optional<nlohmann::json> server_row;
  std::vector<std::string> conflict_fields;
  bool operator==(const PushError&) const = default;
};

struct PushResult {
  std::uint64_t index = 0;  // position in the request's mutations
  bool ok = false;
  std::optional<PushError> error;
  bool operator==(const PushResult&) const = default;
};

struct PushResponse {
  std::vector<PushResult> results;
  bool operator==(const PushResponse&) const = default;
};

// One row of sync_turns, sent with the batch whose rows name it.
struct PushTurn {
  std::string id;
  std::string seller_id;
  std::string started_at;

  static platform::Result<PushTurn, platform::sqlite::Error> read(const platform::sqlite::Statement& st);
  nlohmann::json to_json() const;
  bool operator==(const PushTurn&) const = default;
};

// One element of a push request's "mutations"; absent fields are left out of the object.
struct PushMutation {
  std::string table;
  std::string operation;  // "upsert" or "delete"
  std::optional<nlohmann::json> row;
  std::optional<std::string> id;
  std::optional<std::string> known_updated_at;
  std::optional<nlohmann::json> base;
  std::optional<std::string> turn_id;
  std::optional<std::string> made_at;

  static std::vector<PushMutation> from_outbox(const std::vector<outbox::OutboxRow>& rows);
  nlohmann::json to_json() const;
  bool operator==(const PushMutation&) const = default;
};

// {"mutations": [...], "turns": [...]}, "turns" only when there are any; keys sorted.
nlohmann::json push_body(const std::vector<PushMutation>& mutations, const std::vector<PushTurn>& turns);

// The turn ids the batch's rows carry, in batch order, repeats kept.
std::vector<std::string> batch_turn_ids(const std::vector<outbox::OutboxRow>& rows);
// The rows' ids as decimal text, in batch order.
std::vector<std::string> batch_id_texts(const std::vector<outbox::OutboxRow>& rows);

}  // namespace kavdron_sync_core::types

#define KAVDRON_SYNC_DECODE(T)                                                             \
  template <>                                                                              \
  struct platform::json::Decode<T> {                                                       \
    static platform::Result<T, std::string> read(const platform::json::Value& v);          \
  };
KAVDRON_SYNC_DECODE(kavdron_sync_core::types::SyncEvent)
KAVDRON_SYNC_DECODE(kavdron_sync_core::types::TableMeta)
KAVDRON_SYNC_DECODE(kavdron_sync_core::types::InfoResponse)
KAVDRON_SYNC_DECODE(kavdron_sync_core::types::TablePage)
KAVDRON_SYNC_DECODE(kavdron_sync_core::types::DeltaPage)
KAVDRON_SYNC_DECODE(kavdron_sync_core::types::PushError)
KAVDRON_SYNC_DECODE(kavdron_sync_core::types::PushResult)
KAVDRON_SYNC_DECODE(kavdron_sync_core::types::PushResponse)
#undef KAVDRON_SYNC_DECODE
