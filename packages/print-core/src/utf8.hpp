#pragma once
// UTF-8 walking for text layout.
#include <string>
#include <string_view>

namespace kavdron_print_core::text::utf8 {

// Decodes the character at s[i] and moves i past it; a malformed sequence gives
// U+FFFD and consumes one byte.
char32_t next(std::string_view s, std::size_t& i);

void append(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace kavdron_print_core::text::utf8
