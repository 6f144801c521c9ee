#pragma once
// Code 128 barcodes, written entirely in code set B.
#include <optional>
#include <string_view>
#include <vector>

namespace kavdron_print_core::graphics {

// The modules from the start symbol to the stop pattern's final bar (true = bar).
// None when data is empty or holds a character outside U+0020..U+007E.
std::optional<std::vector<bool>> encode_code128b(std::string_view data);

}  // namespace kavdron_print_core::graphics
