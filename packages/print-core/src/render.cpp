/*
 * Draws the blocks of a document one after another on a shared layout, whose y is the running
 * height, and then returns the strip itself or places it on a label page.
 */
#include "render.hpp"

#include <algorithm>
#include <variant>

#include "blocks.hpp"
#include "label.hpp"

namespace kavdron_print_core::render {

platform::Result<Canvas, PrintError> render(const PrintDoc& doc) {
  auto width = PrintDoc::width_dots(doc.paper_mm);
  if (!width) return platform::err(std::move(width).error());
  const std::uint32_t d = *width;
  std::uint32_t content_width = d;
  // Eight dots per mm: a 40 mm label gives 320 dots, capped at the paper width. The page below
  // still spans the full paper.
  if (doc.label && doc.label->width_mm) content_width = std::min(d, 8u * *doc.label->width_mm);

  Layout l(content_width);
  for (const Block& block : doc.blocks) {
    std::visit([&l](const auto& b) { draw(l, b); }, block.kind);
    // Checked after each block, so an overlong document stops early with an error.
    if (l.full()) return platform::err(PrintError::invalid_document("longer than 10 m of paper"));
  }
  l.canvas.grow_to(l.y);
  l.canvas.trim_bottom();
  if (!doc.label) return std::move(l.canvas);
  return label::page(l.canvas, d, *doc.label);
}

}  // namespace kavdron_print_core::render
