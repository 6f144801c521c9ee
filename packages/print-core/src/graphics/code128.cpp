/*
 * Encodes printable ASCII as the bars and spaces of a Code 128 symbol, one bool per module.
 * encode_code128b() appends the start symbol, one symbol per character, the check symbol and the
 * stop pattern, in that order, and keeps the weighted checksum as it goes. No quiet zone is added,
 * so whoever draws the result has to leave the margins.
 */
#include "graphics/code128.hpp"

#include <cstdint>

namespace kavdron_print_core::graphics {

namespace {

// Bar and space widths of symbols 0 to 105 (bar first), ISO/IEC 15417 table 1.
constexpr const char* kPatterns[106] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232"};
// Seven widths adding up to 13 modules, ending on a bar; the symbols in kPatterns have six widths
// adding up to 11.
constexpr const char* kStop = "2331112";
constexpr int kStartB = 104;

// Can start every pattern with a bar because the six-width symbols end on a space.
void append(std::vector<bool>& modules, const char* widths) {
  bool bar = true;
  for (const char* w = widths; *w; ++w, bar = !bar) modules.insert(modules.end(), static_cast<std::size_t>(*w - '0'), bar);
}

}  // namespace

std::optional<std::vector<bool>> encode_code128b(std::string_view data) {
  if (data.empty()) return std::nullopt;
  std::vector<bool> modules;
  // Exact size: 11 modules for each character and for the start and check symbols, plus 13 for the
  // stop.
  modules.reserve(11 * (data.size() + 2) + 13);
  append(modules, kPatterns[kStartB]);
  // The start symbol's value seeds the checksum, and the first character has weight 1. For "A",
  // with value 33, the sum is 104 + 33 = 137, and 137 % 103 selects check symbol 34.
  std::uint64_t sum = kStartB;
  std::uint64_t position = 1;
  for (char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    // The cast to unsigned makes bytes from 0x80 up fail here too, so value stays within 0 to 94.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    const int value = c - 0x20;
    append(modules, kPatterns[value]);
    // Reducing at each step leaves the final remainder unchanged and keeps the sum small for long
    // data.
    sum = (sum + position * static_cast<std::uint64_t>(value)) % 103;
    ++position;
  }
  append(modules, kPatterns[sum % 103]);
  append(modules, kStop);
  return modules;
}

}  // namespace kavdron_print_core::graphics
