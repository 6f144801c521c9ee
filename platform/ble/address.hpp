#pragma once
// BlueZ names a device by its address; the page sees a UUID. The two map one to one:
// "00000000-0000-0000-0000-" followed by the address's 12 hex digits in lowercase.
#include <optional>
#include <string>
#include <string_view>

namespace platform::ble {

// "AA:BB:CC:DD:EE:FF" → "00000000-0000-0000-0000-aabbccddeeff"; nothing for a malformed address.
std::optional<std::string> id_from_address(std::string_view address);
// The reverse: "00000000-0000-0000-0000-aabbccddeeff" → "AA:BB:CC:DD:EE:FF"; nothing for any
// other text, including one in capitals.
std::optional<std::string> address_from_id(std::string_view id);

}  // namespace platform::ble
