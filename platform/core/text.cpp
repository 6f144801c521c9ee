/*
 * Checks, decodes, encodes and trims UTF-8 on one shared rule: prefix_length reports how many
 * bytes at a position fit a sequence and whether they complete it. Decoding and validation accept
 * only whole sequences, while lossy_utf8 also uses the length of a broken one to decide how much a
 * single replacement covers. Trimming works on decoded code points, so it never cuts inside a
 * character.
 */
#include "platform/core/text.hpp"

#include <cstdint>
#include <cstring>

namespace platform::text {

namespace {

// The length of the sequence a lead byte starts and the allowed range of its second byte;
// length 0 for a byte that starts none.
struct Lead {
  std::size_t length;
  unsigned char lo, hi;
};
Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  // C0 and C1 are left out: they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  // The narrowed second byte shuts out overlong forms here and after F0, surrogates after ED (ED
  // A0 80 would be U+D800), and values above U+10FFFF after F4.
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
  // Counts one byte even for a byte that starts nothing, so callers that step by the result always
  // advance.
  if (lead.length <= 1) return 1;
  std::size_t k = 1;
  if (i + k < s.size() && at(i + k) >= lead.lo && at(i + k) <= lead.hi) {
    ++k;
    while (k < lead.length && i + k < s.size() && (at(i + k) & 0xC0) == 0x80) ++k;
  }
  // For E2 82 followed by 'x', k stops at 2 while the lead asks for 3, so the result is 2 and not
  // whole.
  whole = k == lead.length;
  return k;
}

}  // namespace

std::size_t sequence_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  bool whole = false;
  const std::size_t n = prefix_length(s, pos, whole);
  return whole ? n : 0;
}

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  const std::size_t len = sequence_length(s, pos);
  if (len == 0) return std::nullopt;
  // The lead byte keeps 7, 5, 4 or 3 value bits; each continuation byte 6.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = static_cast<unsigned char>(s[pos]) & kLeadBits[len];
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += len;
  return cp;
}

char32_t next_code_point_or_replacement(std::string_view s, std::size_t& pos) {
  if (auto c = next_code_point(s, pos)) return *c;
  ++pos;
  return 0xFFFD;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII, the common case, eight bytes at a time.
    for (std::uint64_t w; s.size() - i >= 8; i += 8) {
      std::memcpy(&w, s.data() + i, sizeof w);
      // A set top bit in any of the eight bytes means non-ASCII; the code below then steps byte by
      // byte up to it.
      if (w & 0x8080808080808080u) break;
    }
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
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
    // With " u 1\t", begin is 1 and end moves to 2 and then 4, past the inner space, so "u 1"
    // remains.
    auto c = next_code_point(s, pos);
    if (!c) return s.substr(begin);  // malformed: leave the tail alone
    if (!is_white_space(*c)) end = pos;
  }
  return s.substr(begin, end - begin);
}

}  // namespace platform::text
