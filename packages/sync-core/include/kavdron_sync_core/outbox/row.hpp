#pragma once
// One queued local write as the push reads it from sync_outbox.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {
class Statement;
}

namespace kavdron_sync_core::outbox {

struct OutboxRow {
  std::int64_t id = 0;
  std::string table_name;
  std::string operation;  // "upsert" or "delete"
  std::string row_id;
  std::string payload;  // JSON object of the written values
  std::optional<std::string> known_updated_at;
  std::optional<std::string> base;  // JSON object the write was based on
  std::int64_t attempt_count = 0;
  std::optional<std::string> turn_id;
  std::string created_at;

  // Reads the current result row by column name.
  static platform::Result<OutboxRow, platform::sqlite::Error> read(const platform::sqlite::Statement& st);

  bool operator==(const OutboxRow&) const = default;
};

}  // namespace kavdron_sync_core::outbox
