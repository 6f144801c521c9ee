#pragma once
// Label printing: the limits of the label settings, the label page and the feeds
// that bring the first label under the print head and the last to the tear bar.
#include <cstdint>
#include <optional>

#include "kavdron_print_core/canvas.hpp"
#include "kavdron_print_core/doc.hpp"
#include "kavdron_print_core/error.hpp"
#include "platform/core/result.hpp"

namespace kavdron_print_core::label {

// Refuses settings outside the printer's limits on a paper of width_dots.
platform::Result<void, PrintError> check(const Label& label, std::uint32_t width_dots);

// One label page width_dots wide and 8 x heightMm tall with the content centred
// vertically (cut at the bottom when taller) and horizontally to a whole byte.
Canvas page(const Canvas& content, std::uint32_t width_dots, const Label& label);

struct Feeds {
  std::uint32_t lead = 0;  // dots before the first copy
  std::uint32_t tail = 0;  // dots after the last copy
};
Feeds feeds(std::uint32_t page_dots, std::optional<std::uint16_t> offset_mm);

}  // namespace kavdron_print_core::label
