#pragma once
// Log sequence numbers: the back end's change-log positions, "high/low" in hexadecimal.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavdron_sync_core::lsn {

struct Lsn {
  std::uint64_t value = 0;

  // "HIGH/LOW", each side an optional "+" and hexadecimal digits below 2^32;
  // surrounding white space is ignored.
  static std::optional<Lsn> parse(std::string_view text);

  auto operator<=>(const Lsn&) const = default;
};

// A text that does not parse orders before any that does; two such texts are equal.
std::strong_ordering cmp_str(std::string_view a, std::string_view b);

// Where incremental paging may resume after a page whose events carry `lsns`:
// the end of the last back-end transaction the page holds completely.
std::string safe_resume_point(std::string_view current, const std::vector<std::string>& lsns,
                              bool last_page);

}  // namespace kavdron_sync_core::lsn
