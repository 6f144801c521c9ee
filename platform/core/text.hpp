#pragma once
// UTF-8 helpers shared by every layer: validation, decoding, encoding and Unicode white space.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// The length of the well-formed sequence that starts at s[pos] (1 for ASCII); 0 when
// none does or pos is past the end.
std::size_t sequence_length(std::string_view s, std::size_t pos);

// Decodes the code point at s[pos] and advances pos; nullopt (pos unchanged) on a
// malformed sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

// Decodes the code point at s[pos] and advances pos; a malformed sequence gives U+FFFD
// and consumes one byte. pos must be before the end.
char32_t next_code_point_or_replacement(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property (U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// The bytes as UTF-8 text: each invalid sequence becomes one U+FFFD, standing for the
// longest prefix of a valid sequence (so a truncated character is one replacement).
std::string lossy_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view s);

}  // namespace platform::text
