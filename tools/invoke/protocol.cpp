#include "tools/invoke/protocol.hpp"

#include <fmt/format.h>

#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace kavdron_invoke {

namespace {

std::string compact(const platform::json::Value& v) {
  return platform::json::dump_compact(platform::json::to_nlohmann_ordered(v));
}

std::string json_string(std::string_view s) { return platform::json::dump_compact(nlohmann::json(std::string(s))); }

Rejected reject(std::string_view id, std::string_view why) {
  return Rejected{reply_line(id, false, json_string(fmt::format("invalid request: {}", why)))};
}

}  // namespace

std::variant<std::monostate, Request, Rejected> parse_request(std::string_view line) {
  if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::monostate{};
  auto doc = platform::json::parse(line);
  if (!doc) return reject("null", doc.error());
  if (!doc->is_object()) return reject("null", "expected a JSON object");
  std::string id = "null";
  if (const auto* v = doc->find("id")) id = compact(*v);
  const auto* cmd = doc->find("cmd");
  if (!cmd || !cmd->is_string()) return reject(id, "`cmd` must be a string");
  std::string args = "{}";
  if (const auto* a = doc->find("args")) args = compact(*a);
  return Request{std::move(id), cmd->as_string(), std::move(args)};
}

std::string reply_line(std::string_view id, bool ok, std::string_view value) {
  return fmt::format("{{\"id\":{},\"{}\":{}}}\n", id, ok ? "ok" : "err", value);
}

std::string event_line(std::string_view event, std::string_view payload) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}\n", json_string(event), payload);
}

}  // namespace kavdron_invoke
