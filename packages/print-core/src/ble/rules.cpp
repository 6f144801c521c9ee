/*
 * Chooses the Bluetooth LE characteristic to print through from a list of candidates. UUIDs are
 * compared in one normal form, so short and long spellings match. pick tries the known pairs first
 * and then falls back to the first writable candidate outside the skipped services. A rejected
 * service anywhere in the list ends the choice with no result.
 */
#include "kavdron_print_core/ble_rules.hpp"

#include <algorithm>

namespace kavdron_print_core::ble_rules {

namespace {
constexpr std::string_view kBase = "-0000-1000-8000-00805f9b34fb";

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Both sides are normalised, so a table entry "18f0" equals "000018F0-0000-1000-8000-00805F9B34FB"
// from a device.
bool matches(std::string_view a, std::string_view b) { return full_uuid(a) == full_uuid(b); }

template <class List>
bool any_matches(std::string_view uuid, const List& list) {
  return std::any_of(std::begin(list), std::end(list), [&](std::string_view s) { return matches(uuid, s); });
}
}  // namespace

std::string full_uuid(std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string s(text);
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Length alone picks the expansion and digits are not checked; text of any other length comes
  // back just trimmed and in lower case.
  if (s.size() == 4) return "0000" + s + std::string(kBase);
  if (s.size() == 8) return s + std::string(kBase);
  return s;
}

std::optional<BleChannel> channel(const BleCandidate& c) {
  if (!c.write && !c.write_without_response) return std::nullopt;
  return BleChannel{full_uuid(c.service), full_uuid(c.characteristic), c.write};
}

std::optional<BleChannel> pick(const std::vector<BleCandidate>& candidates) {
  for (const auto& c : candidates)
    if (any_matches(c.service, REJECTED_SERVICES)) return std::nullopt;
  // Table order outranks candidate order. A pair whose first match is not writable gives way to
  // the next pair.
  for (const auto& pair : KNOWN_PAIRS) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const BleCandidate& c) {
      return matches(c.service, pair.service) && matches(c.characteristic, pair.characteristic);
    });
    if (it == candidates.end()) continue;
    if (auto ch = channel(*it)) return ch;
  }
  for (const auto& c : candidates) {
    if (any_matches(c.service, SKIPPED_SERVICES)) continue;
    if (auto ch = channel(c)) return ch;
  }
  return std::nullopt;
}

}  // namespace kavdron_print_core::ble_rules
