#pragma once
// Lays a print document out on one raster, top to bottom: a strip as tall as the
// content for a receipt, one label page for a label.
#include "kavdron_print_core/canvas.hpp"
#include "kavdron_print_core/doc.hpp"
#include "kavdron_print_core/error.hpp"
#include "platform/core/result.hpp"

namespace kavdron_print_core::render {

// Fails only on a paper width that does not print; undrawable blocks are skipped.
platform::Result<Canvas, PrintError> render(const PrintDoc& doc);

}  // namespace kavdron_print_core::render
