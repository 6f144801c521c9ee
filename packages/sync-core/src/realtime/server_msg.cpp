/*
 * Decodes a realtime frame from JSON; only type must be present, while lsn and event may be
 * missing.
 */
#include "realtime/server_msg.hpp"

using kavdron_sync_core::realtime::ServerMsg;

platform::Result<ServerMsg, std::string> platform::json::Decode<ServerMsg>::read(const platform::json::Value& v) {
  RecordReader r(v, "ServerMsg", {"type", "lsn", "event"});
  ServerMsg m;
  r.required("type", m.type);
  r.defaulted("lsn", m.lsn);
  r.optional("event", m.event);
  return r.finish(std::move(m));
}
