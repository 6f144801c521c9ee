/*
 * Holds the fields of a decoded frame and declares the JSON decoder that builds it.
 */
#pragma once
// One text frame of the realtime channel.
#include <optional>
#include <string>

#include "kavdron_sync_core/types.hpp"
#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"

namespace kavdron_sync_core::realtime {

struct ServerMsg {
  std::string type;
  // When this is empty, read_batch keeps its position on a ready or event frame.
  std::string lsn;
  std::optional<types::SyncEvent> event;
  bool operator==(const ServerMsg&) const = default;
};

}  // namespace kavdron_sync_core::realtime

template <>
struct platform::json::Decode<kavdron_sync_core::realtime::ServerMsg> {
  static platform::Result<kavdron_sync_core::realtime::ServerMsg, std::string> read(const platform::json::Value& v);
};
