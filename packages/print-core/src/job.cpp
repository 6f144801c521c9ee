/*
 * Takes a print job from JSON to printer bytes. prepare_doc() decodes, validates and renders the
 * document, returning the first error it meets; prepare() stops at that result, while
 * build_print_job() passes it on to encode().
 */
#include "kavdron_print_core/escpos.hpp"
#include "label.hpp"
#include "render.hpp"

namespace kavdron_print_core::escpos {

namespace {

PrintError out_of_memory() {
  return error::err(error::Code::internal, error::msg::internal).with_detail("out of memory");
}

// Lets std::bad_alloc escape, so callers have to catch it as both functions below do.
platform::Result<Rendered, PrintError> prepare_doc(std::string_view json) {
  auto doc = doc::decode(json);
  if (!doc) return platform::err(std::move(doc).error());
  auto width = PrintDoc::width_dots(doc->paper_mm);
  if (!width) return platform::err(std::move(width).error());
  if (doc->label) {
    // Checked before any rendering, so encode() gets a copy count from 1 to 500.
    auto checked = label::check(*doc->label, *width);
    if (!checked) return platform::err(std::move(checked).error());
  }
  auto canvas = render::render(*doc);
  if (!canvas) return platform::err(std::move(canvas).error());
  return Rendered{std::move(doc).value(), std::move(canvas).value()};
}

}  // namespace

// A document too large for this machine's memory fails the one job, never the program.
platform::Result<Rendered, PrintError> prepare(std::string_view json) {
  try {
    return prepare_doc(json);
  } catch (const std::bad_alloc&) {
    return platform::err(out_of_memory());
  }
}

platform::Result<Bytes, PrintError> build_print_job(std::string_view json) {
  try {
    auto rendered = prepare_doc(json);
    if (!rendered) return platform::err(std::move(rendered).error());
    // Stays inside the try because the output grows with the number of copies and can itself
    // exhaust memory.
    return encode(rendered->doc, rendered->canvas);
  } catch (const std::bad_alloc&) {
    return platform::err(out_of_memory());
  }
}

}  // namespace kavdron_print_core::escpos
