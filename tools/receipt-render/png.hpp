#pragma once
// A black-on-white PNG of a raster, as the printer would put it on paper.
#include <cstdint>
#include <vector>

#include "kavdron_print_core/canvas.hpp"

namespace receipt_render {

std::vector<std::uint8_t> raster_png(const kavdron_print_core::Canvas& canvas);

}  // namespace receipt_render
