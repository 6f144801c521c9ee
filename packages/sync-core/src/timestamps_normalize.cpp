/*
 * Rewrites a blank-separated UTC timestamp as ISO text with exactly three fraction digits, or
 * returns nothing when the text has another shape or offset.
 */
#include "timestamps.hpp"

namespace kavdron_sync_core::timestamps {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::string> normalize(std::string_view t) {
  if (t.size() < 19 || t[10] != ' ') return std::nullopt;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!digit(t[i])) return std::nullopt;
  }
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;

  std::string_view rest = t.substr(19);
  std::string_view fraction;
  std::string_view tail = rest;
  if (!rest.empty() && rest.front() == '.') {
    std::size_t n = 1;
    while (n < rest.size() && digit(rest[n])) ++n;
    fraction = rest.substr(1, n - 1);
    tail = rest.substr(n);
  }
  // Nothing is converted between zones, so just these spellings of a zero offset pass; a missing
  // offset is refused as well.
  if (tail != "Z" && tail != "+00" && tail != "+0000" && tail != "+00:00") return std::nullopt;

  // Built by hand: a page of rows rewrites a few stamps per row.
  std::string out;
  out.reserve(24);
  out.append(t.substr(0, 10));
  out += 'T';
  out.append(t.substr(11, 8));
  out += '.';
  // Extra digits are cut, not rounded, and short ones are padded: .12 gives 120, .123987 gives
  // 123, no fraction gives 000.
  const auto ms = fraction.substr(0, 3);
  out.append(ms);
  out.append(3 - ms.size(), '0');
  out += 'Z';
  return out;
}

}  // namespace kavdron_sync_core::timestamps
