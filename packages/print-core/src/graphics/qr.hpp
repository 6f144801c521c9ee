#pragma once
// QR Code symbols (model 2, error correction M, smallest version that holds the data).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavdron_print_core::graphics {

struct QrSymbol {
  std::uint32_t size = 0;           // modules per side, 21 to 177
  std::vector<std::uint8_t> dark;   // size * size, row by row; 1 = dark module

  bool is_dark(std::uint32_t row, std::uint32_t col) const { return dark[row * size + col] != 0; }
};

// Version 40-M holds at most 5596 characters (all digits).
inline constexpr std::size_t kMaxQrChars = 5596;

// Numeric, alphanumeric and byte segments only: a Kanji segment would make
// scanners read UTF-8 text as Shift JIS. None when the data is too long for 40-M.
std::optional<QrSymbol> encode_qr(std::string_view data);

}  // namespace kavdron_print_core::graphics
