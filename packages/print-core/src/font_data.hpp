#pragma once
// The embedded font files, compiled in from packages/print-core/fonts at build time.
#include <cstddef>

namespace kavdron_print_core::text::font_data {
extern const unsigned char regular[];
extern const std::size_t regular_size;
extern const unsigned char bold[];
extern const std::size_t bold_size;
}  // namespace kavdron_print_core::text::font_data
