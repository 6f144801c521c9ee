/*
 * Maps the paper width in millimetres to dots, both multiples of 8 as Canvas requires; any other
 * width is an invalid document.
 */
#include "kavdron_print_core/doc.hpp"

#include <fmt/format.h>

namespace kavdron_print_core::doc {

platform::Result<std::uint32_t, PrintError> PrintDoc::width_dots(std::uint8_t paper_mm) {
  switch (paper_mm) {
    case 58: return 384u;
    case 80: return 576u;
    default: return platform::err(PrintError::invalid_document(fmt::format("paper width {}mm", paper_mm)));
  }
}

}  // namespace kavdron_print_core::doc
