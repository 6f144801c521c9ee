#include "platform/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/text.hpp"

namespace platform::json {

// `replace` keeps dump() from throwing on a string that is not valid UTF-8.
std::string dump_compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Whether none of the eight bytes of `w` needs an escape: no '"', '\\' or byte below 0x20.
// Each test is exact for "some byte of the word" (which is all that is asked).
constexpr bool plain_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) == 0;
}

}  // namespace

// The escapes nlohmann's serializer writes without ensure_ascii, byte for byte.
void append_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t from = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    for (std::uint64_t w; utf8.size() - i >= 8; i += 8) {
      std::memcpy(&w, utf8.data() + i, sizeof w);
      if (!plain_word(w)) break;
    }
    if (i == utf8.size()) break;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + from, i - from);
    from = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(utf8.data() + from, utf8.size() - from);
  out.push_back('"');
}

void append_number(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace {

void append_object(std::string& out, const Members& members) {
  // Member pointers sorted by key, kept on the stack for the small objects pages send.
  constexpr std::size_t kOnStack = 32;
  std::array<const Member*, kOnStack> small;
  std::vector<const Member*> large;
  const Member** sorted = small.data();
  if (members.size() > kOnStack) {
    large.resize(members.size());
    sorted = large.data();
  }
  const auto end = sorted + members.size();
  for (std::size_t i = 0; i < members.size(); ++i) sorted[i] = &members[i];
  const auto by_key = [](const Member* a, const Member* b) { return a->first < b->first; };
  if (large.empty()) {
    // Insertion sort, stable: a repeated key keeps its order of writing.
    for (auto it = sorted + 1; it < end; ++it)
      for (auto at = it; at != sorted && by_key(*at, *(at - 1)); --at) std::swap(*at, *(at - 1));
  } else {
    std::stable_sort(sorted, end, by_key);
  }
  out.push_back('{');
  bool first = true;
  for (auto it = sorted; it != end; ++it) {
    if (it + 1 != end && (*(it + 1))->first == (*it)->first) continue;  // a later one of the key wins
    if (!first) out.push_back(',');
    first = false;
    append_string(out, (*it)->first);
    out.push_back(':');
    append_value(out, (*it)->second);
  }
  out.push_back('}');
}

}  // namespace

void append_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out.append("null"); return;
    case Kind::Bool: out.append(v.as_bool() ? "true" : "false"); return;
    case Kind::Int: append_number(out, v.as_int()); return;
    case Kind::UInt: append_number(out, v.as_uint()); return;
    case Kind::Double: append_number(out, v.as_double()); return;
    case Kind::String:
      // Only a value built in code can hold invalid UTF-8; that one is replaced as nlohmann does.
      if (platform::text::valid_utf8(v.as_string())) append_string(out, v.as_string());
      else out.append(dump_compact(nlohmann::json(v.as_string())));
      return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: append_object(out, v.as_object()); return;
  }
}

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace platform::json
