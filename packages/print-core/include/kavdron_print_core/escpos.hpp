#pragma once
// ESC/POS encoding of a rendered raster, and the print job that turns the page's
// document text into the exact bytes a receipt or label printer receives.
#include <cstdint>
#include <string_view>
#include <vector>

#include "kavdron_print_core/canvas.hpp"
#include "kavdron_print_core/doc.hpp"
#include "kavdron_print_core/error.hpp"
#include "platform/core/result.hpp"

namespace kavdron_print_core::escpos {

using Bytes = std::vector<std::uint8_t>;

// GS v 0 raster bands of at most 64 rows; nothing for an empty canvas.
void raster(Bytes& out, const Canvas& canvas);
// ESC J feeds of at most 255 dots each.
void feed_dots(Bytes& out, std::uint32_t dots);

// The job bytes of a checked document and the raster rendering made of it.
Bytes encode(const PrintDoc& doc, const Canvas& canvas);

// A decoded, checked and rendered document.
struct Rendered {
  PrintDoc doc;
  Canvas canvas;
};
// Decode, paper width, label check and rendering, in that order.
platform::Result<Rendered, PrintError> prepare(std::string_view json);

// The printer bytes of the page's document text, or the first reason it is refused.
platform::Result<Bytes, PrintError> build_print_job(std::string_view json);

}  // namespace kavdron_print_core::escpos

namespace kavdron_print_core {
using escpos::build_print_job;
}
