#include "platform/http/body.hpp"

namespace platform::http {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 0;
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

// How many bytes one replacement character stands for: the longest prefix
// of a valid sequence (so a truncated sequence becomes one U+FFFD).
std::size_t invalid_length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 1;
  std::size_t k = 1;
  if (i + k < s.size() && at(i + k) >= lo && at(i + k) <= hi) {
    ++k;
    while (k < n && i + k < s.size() && at(i + k) >= 0x80 && at(i + k) <= 0xBF) ++k;
  }
  return k;
}

// The decoded value is later written out recursively; a body nested deeper
// than any document we expect would overflow the stack there.
constexpr int kMaxNesting = 128;

// Counts brackets outside strings; a malformed body is left to the parser.
bool nesting_too_deep(std::string_view s) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : s) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (std::size_t n = sequence_length(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_length(bytes, i);
    }
  }
  return out;
}

Error decode_error(std::string_view detail) {
  return Error{Error::Kind::Decode, "error decoding response body: " + std::string(detail), 0};
}

Result<nlohmann::json, Error> json_body(std::string_view body) {
  if (nesting_too_deep(body)) return err(decode_error("recursion limit exceeded"));
  auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Parse again for the parser's own description of what went wrong.
    try {
      auto unused = nlohmann::json::parse(body);
      (void)unused;
    } catch (const nlohmann::json::exception& e) {
      return err(decode_error(e.what()));
    }
    return err(decode_error("invalid JSON"));
  }
  return value;
}

}  // namespace platform::http
