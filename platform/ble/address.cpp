/*
 * Converts a colon-separated address to a UUID-shaped id and back, giving nullopt for malformed
 * input. AA:BB:CC:DD:EE:FF becomes the fixed prefix followed by aabbccddeeff.
 */
#include "platform/ble/address.hpp"

namespace platform::ble {

namespace {
constexpr std::string_view kPrefix = "00000000-0000-0000-0000-";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::optional<std::string> id_from_address(std::string_view address) {
  // Six pairs of digits and five colons make 17 characters; the colons sit at indexes 2, 5, 8, 11
  // and 14.
  if (address.size() != 17) return std::nullopt;
  std::string id(kPrefix);
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
    } else {
      if (!is_hex(c)) return std::nullopt;
      id.push_back(lower(c));
    }
  }
  return id;
}

std::optional<std::string> address_from_id(std::string_view id) {
  if (id.size() != kPrefix.size() + 12 || id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string address;
  for (std::size_t i = kPrefix.size(); i < id.size(); ++i) {
    const char c = id[i];
    // Uppercase digits are refused because id_from_address writes lowercase, which leaves one
    // accepted id per address.
    if (!is_hex(c) || (c >= 'A' && c <= 'F')) return std::nullopt;
    if (i > kPrefix.size() && (i - kPrefix.size()) % 2 == 0) address.push_back(':');
    address.push_back(upper(c));
  }
  return address;
}

}  // namespace platform::ble
