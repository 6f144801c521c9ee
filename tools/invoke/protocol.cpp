#include "tools/invoke/protocol.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <vector>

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

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the JSON string that starts at text[i] (its closing quote + 1).
std::size_t skip_string(std::string_view text, std::size_t i) {
  for (++i; i < text.size() && text[i] != '"'; ++i)
    if (text[i] == '\\') ++i;
  return i + 1;
}

struct RawMember {
  std::string key;             // decoded
  std::string_view value;      // the value's text as written
};

// The members of the top-level object of text that parse() has already accepted, with
// each value's own text, so an id is echoed byte for byte (a number too long for a
// double keeps its digits).
std::vector<RawMember> raw_members(std::string_view text) {
  std::vector<RawMember> out;
  std::size_t i = text.find('{') + 1;
  while (true) {
    while (i < text.size() && (json_space(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size() || text[i] != '"') break;
    const std::size_t key_end = skip_string(text, i);
    auto key = nlohmann::json::parse(text.substr(i, key_end - i)).get<std::string>();
    i = text.find(':', key_end) + 1;
    while (json_space(text[i])) ++i;
    const std::size_t start = i;
    int depth = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = skip_string(text, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    std::size_t end = i;
    while (end > start && json_space(text[end - 1])) --end;
    out.push_back({std::move(key), text.substr(start, end - start)});
  }
  return out;
}

// The same from the parsed document, whose values know where they end: only the keys are
// read, not the values' text (a large "args" is not scanned again).
std::vector<RawMember> raw_members(std::string_view text, const platform::json::Value& doc) {
  std::vector<RawMember> out;
  std::size_t i = text.find('{') + 1;
  for (const auto& [name, value] : doc.as_object()) {
    if (!value.end()) return raw_members(text);  // a line too long to note its offsets
    while (json_space(text[i]) || text[i] == ',') ++i;
    const std::size_t key_end = skip_string(text, i);
    auto key = nlohmann::json::parse(text.substr(i, key_end - i)).get<std::string>();
    i = text.find(':', key_end) + 1;
    while (json_space(text[i])) ++i;
    out.push_back({std::move(key), text.substr(i, *value.end() - i)});
    i = *value.end();
  }
  return out;
}

// Whether some object within v holds a key twice.
bool repeats_a_key(const platform::json::Value& v) {
  if (v.is_array()) {
    for (const auto& e : v.as_array())
      if (repeats_a_key(e)) return true;
    return false;
  }
  if (!v.is_object()) return false;
  const auto& members = v.as_object();
  for (const auto& member : members)
    if (repeats_a_key(member.second)) return true;
  // The page's objects are small: comparing every pair costs less than sorting a copy.
  constexpr std::size_t kPairwise = 24;
  if (members.size() <= kPairwise) {
    for (auto a = members.begin(); a != members.end(); ++a)
      for (auto b = a + 1; b != members.end(); ++b)
        if (a->first == b->first) return true;
    return false;
  }
  std::vector<std::string_view> keys;
  keys.reserve(members.size());
  for (const auto& member : members) keys.push_back(member.first);
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// Moves out the member that Value::find answers (the last of that key).
platform::json::Value take_last(platform::json::Value& object, std::string_view key) {
  auto& members = object.as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return std::move(it->second);
  return {};
}

}  // namespace

std::variant<std::monostate, Request, Rejected> parse_request(std::string_view line) {
  if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::monostate{};
  auto doc = platform::json::parse(line);
  if (!doc) return reject("null", doc.error());
  if (!doc->is_object()) return reject("null", "expected a JSON object");
  const auto raw = raw_members(line, *doc);
  std::string id = "null";
  for (const auto& m : raw) {
    if (m.key != "id") continue;
    const auto* v = doc->find("id");
    id = v->is_array() || v->is_object() ? compact(*v) : std::string(m.value);
  }
  std::unordered_set<std::string_view> seen;
  for (const auto& m : raw)
    if (!seen.insert(m.key).second) return reject(id, fmt::format("duplicate key `{}`", m.key));
  const auto* cmd = doc->find("cmd");
  if (!cmd) cmd = doc->find("op");
  if (!cmd || !cmd->is_string()) return reject(id, "`cmd` must be a string");
  // The arguments go on as written (the command parses them again); only a text that
  // repeats a key is rewritten, so the command sees each key once with its last value.
  std::string args = "{}";
  platform::json::Value parsed = platform::json::Members{};
  if (const auto* a = doc->find("args")) {
    if (repeats_a_key(*a)) {
      args = compact(*a);
      parsed = *platform::json::parse(args);
    } else {
      for (const auto& m : raw)
        if (m.key == "args") args = std::string(m.value);
      parsed = take_last(*doc, "args");
    }
  }
  Request r{std::move(id), cmd->as_string(), std::move(args), std::move(parsed), std::nullopt, std::nullopt};
  for (auto [key, out] : {std::pair{"window", &r.window}, std::pair{"url", &r.url}}) {
    const auto* v = doc->find(key);
    if (!v) continue;
    if (!v->is_string()) return reject(r.id, fmt::format("`{}` must be a string", key));
    *out = v->as_string();
  }
  return r;
}

std::optional<std::string_view> LineSource::next() {
  for (;;) {
    if (const auto nl = pending_.find('\n', from_); nl != std::string::npos) {
      const auto line = std::string_view(pending_).substr(from_, nl - from_);
      from_ = nl + 1;
      return line;
    }
    if (ended_) {
      if (from_ == pending_.size()) return std::nullopt;
      const auto line = std::string_view(pending_).substr(from_);
      from_ = pending_.size();
      return line;
    }
    pending_.erase(0, from_);
    from_ = 0;
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlock);
    ssize_t n;
    do n = ::read(fd_, block_.get(), kBlock);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ended_ = true;
    } else {
      pending_.append(block_.get(), static_cast<std::size_t>(n));
    }
  }
}

std::string reply_line(std::string_view id, bool ok, std::string_view value) {
  return fmt::format("{{\"id\":{},\"{}\":{}}}\n", id, ok ? "ok" : "err", value);
}

std::string event_line(std::string_view event, std::string_view payload) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}\n", json_string(event), payload);
}

}  // namespace kavdron_invoke
