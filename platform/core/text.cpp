#include "platform/core/text.hpp"

namespace platform::text {

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (pos >= s.size()) return std::nullopt;
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

namespace {

// The length of the sequence a lead byte starts and the allowed range of its second byte;
// length 0 for a byte that starts none.
struct Lead {
  std::size_t length;
  unsigned char lo, hi;
};
Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes of s[i...] belong to the sequence its lead byte starts, and whether they
// make a whole one.
std::size_t prefix_length(std::string_view s, std::size_t i, bool& whole) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  Lead lead = lead_of(at(i));
  whole = lead.length == 1;
  if (lead.length <= 1) return 1;
  std::size_t k = 1;
  if (i + k < s.size() && at(i + k) >= lead.lo && at(i + k) <= lead.hi) {
    ++k;
    while (k < lead.length && i + k < s.size() && (at(i + k) & 0xC0) == 0x80) ++k;
  }
  whole = k == lead.length;
  return k;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    bool whole = false;
    i += prefix_length(s, i, whole);
    if (!whole) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool whole = false;
    std::size_t n = prefix_length(bytes, i, whole);
    if (whole) out.append(bytes.substr(i, n));
    else out.append("\xEF\xBF\xBD");
    i += n;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t p = begin;
    auto c = next_code_point(s, p);
    if (!c || !is_white_space(*c)) break;
    begin = p;
  }
  // Walk forward remembering where the last non-space code point ended.
  std::size_t end = begin, pos = begin;
  while (pos < s.size()) {
    auto c = next_code_point(s, pos);
    if (!c) return s.substr(begin);  // malformed: leave the tail alone
    if (!is_white_space(*c)) end = pos;
  }
  return s.substr(begin, end - begin);
}

}  // namespace platform::text
