/*
 * Parses log positions into single 64-bit numbers, compares them by value, and picks the position
 * from which paging can resume. Everything rests on Lsn::parse: cmp_str calls it on both texts,
 * and safe_resume_point scans a page with cmp_str.
 */
#include "lsn.hpp"

#include "platform/core/text.hpp"

namespace kavdron_sync_core::lsn {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode white space, as everywhere else; bytes that are not UTF-8 only lose ASCII blanks.
std::string_view trim(std::string_view s) {
  if (platform::text::valid_utf8(s)) return platform::text::trim_white_space(s);
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_hex(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Another digit shifts v left by four bits, so a larger v would lose its top bits. "1A" gives
    // 1, then (1 << 4) | 10 = 26.
    if (v > (UINT64_MAX >> 4)) return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace

std::optional<Lsn> Lsn::parse(std::string_view text) {
  text = trim(text);
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto hi = parse_hex(text.substr(0, slash));
  // A second slash lands in this part and fails as a non-digit, as does a blank next to the slash.
  auto lo = parse_hex(text.substr(slash + 1));
  if (!hi || !lo) return std::nullopt;
  // Each half must fit 32 bits, or the low half would spill into the high one below. "1/A" becomes
  // (1 << 32) | 10 = 4294967306.
  if (*hi >= (1ull << 32) || *lo >= (1ull << 32)) return std::nullopt;
  return Lsn{(*hi << 32) | *lo};
}

std::strong_ordering cmp_str(std::string_view a, std::string_view b) {
  auto pa = Lsn::parse(a);
  auto pb = Lsn::parse(b);
  if (pa && pb) return *pa <=> *pb;
  if (pa) return std::strong_ordering::greater;
  if (pb) return std::strong_ordering::less;
  return std::strong_ordering::equal;
}

std::string safe_resume_point(std::string_view current, const std::vector<std::string>& lsns,
                              bool last_page) {
  if (lsns.empty()) return std::string(current);
  const std::string& last = lsns.back();
  if (last_page) return last;
  // More events of the last position may follow on the next page, so step back to the nearest
  // smaller one. For 0/10, 0/20, 0/20 the result is 0/10; if all are equal, current is returned
  // unchanged.
  for (auto it = lsns.rbegin(); it != lsns.rend(); ++it) {
    if (cmp_str(*it, last) < 0) return *it;
  }
  return std::string(current);
}

}  // namespace kavdron_sync_core::lsn
