/*
 * Handles label geometry at 8 dots per millimetre. check() must accept a label first; page() then
 * centres the content on a page of the label's height, and feeds() works out the paper movement
 * before and after the copies.
 */
#include "label.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/core/fatal.hpp"
#include "platform/log/log.hpp"

namespace kavdron_print_core::label {

platform::Result<void, PrintError> check(const Label& label, std::uint32_t width_dots) {
  // A missing width or offset passes. On 576 dots a width of 72 mm just fits and 73 mm is refused.
  const bool refused =
      label.height_mm < 10 || label.height_mm > 150 || label.copies == 0 || label.copies > 500 ||
      (label.width_mm && (*label.width_mm < 20 || std::uint32_t{*label.width_mm} * 8 > width_dots)) ||
      (label.offset_mm && *label.offset_mm > 60);
  if (refused) {
    return platform::err(PrintError::invalid_document(
        fmt::format("label {}mm \u00d7 {} copies", label.height_mm, label.copies)));
  }
  return {};
}

Canvas page(const Canvas& content, std::uint32_t width_dots, const Label& label) {
  Canvas p(width_dots);
  const std::uint32_t page_rows = 8u * label.height_mm;
  p.grow_to(page_rows);
  const std::uint32_t rows = std::min(page_rows, content.height());
  // Content taller than the page loses its bottom rows. Content must not be wider than width_dots,
  // or the unsigned subtraction wraps.
  p.blit_rows(content, rows, (page_rows - rows) / 2, (width_dots - content.width()) / 16);
  return p;
}

Feeds feeds(std::uint32_t page_dots, std::optional<std::uint16_t> offset_mm) {
  if (page_dots == 0) {
    platform::fatal("print: label page without rows");
  }
  // Without an offset the label edge sits at the tear bar; the tail must still
  // clear the print head, which needs more paper than a known offset does.
  const std::uint32_t base = offset_mm ? (8u * *offset_mm) % page_dots : 0;
  const std::uint32_t min_tail = offset_mm ? 96 : 160;
  std::uint32_t tail = base;
  // Adds whole pages until the minimum is met: with 320-dot pages and a 5 mm offset, 40 becomes
  // 360.
  if (tail < min_tail) tail += (min_tail - tail + page_dots - 1) / page_dots * page_dots;
  // The outer remainder turns a base of 0 into no lead instead of a full blank page.
  return Feeds{(page_dots - base) % page_dots, tail};
}

}  // namespace kavdron_print_core::label
