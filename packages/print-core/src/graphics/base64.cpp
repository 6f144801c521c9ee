/*
 * Decodes padded base64 and rejects irregular input as a whole, never returning part of the data.
 * trim() strips white space from both ends, then decode_base64() looks up four characters at a
 * time in kTable, gathers them into a 24-bit group and writes up to three bytes.
 */
#include "graphics/base64.hpp"

#include <array>

#include "platform/core/text.hpp"

namespace kavdron_print_core::graphics {

namespace {

// Has an entry for every byte value, so a lookup by unsigned char cannot go out of range; -1 marks
// bytes outside the alphabet, "=" among them.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

// Whether the character at s[i] is white space; moves i past it.
bool space_at(std::string_view s, std::size_t& i) {
  return platform::text::is_white_space(platform::text::next_code_point_or_replacement(s, i));
}

// Works on whole code points, because some Unicode white space takes several bytes.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    std::size_t i = 0;
    if (!space_at(s, i)) break;
    s.remove_prefix(i);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    // If the decoded character does not end exactly at the end of the text, the tail is malformed
    // UTF-8 and stays, to be refused by the table lookup.
    if (!space_at(s, i) || i != s.size()) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const std::string_view s = trim(text);
  // Empty text passes this test and decodes to an empty vector, not to a failure.
  if (s.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    // "QUI=" gives 1 and "QQ==" gives 2. "QQ=A" gives 0, so its "=" reaches the table and is
    // refused.
    const std::size_t pad = last ? (s[i + 3] == '=') + (s[i + 3] == '=' && s[i + 2] == '=') : 0;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (k >= 4 - pad) {
        // Zero bits stand in for padding, which keeps the real bits at the same positions in the
        // group.
        group <<= 6;
        continue;
      }
      const std::int8_t v = kTable[static_cast<unsigned char>(c)];
      if (v < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // The bits below the last whole byte must be zero in canonical input.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    // "TWFu" has the values 19, 22, 5 and 46, which form 0x4D616E and give the bytes of "Man".
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace kavdron_print_core::graphics
