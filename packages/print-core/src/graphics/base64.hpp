#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavdron_print_core::graphics {

// Strict: the length is a multiple of 4, padding only at the end, no characters
// outside the alphabet and no stray bits in the last symbol. White space at both
// ends is removed first.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace kavdron_print_core::graphics
