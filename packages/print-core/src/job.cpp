#include "kavdron_print_core/escpos.hpp"
#include "label.hpp"
#include "render.hpp"

namespace kavdron_print_core::escpos {

platform::Result<Rendered, PrintError> prepare(std::string_view json) {
  auto doc = doc::decode(json);
  if (!doc) return platform::err(std::move(doc).error());
  auto width = PrintDoc::width_dots(doc->paper_mm);
  if (!width) return platform::err(std::move(width).error());
  if (doc->label) {
    auto checked = label::check(*doc->label, *width);
    if (!checked) return platform::err(std::move(checked).error());
  }
  auto canvas = render::render(*doc);
  if (!canvas) return platform::err(std::move(canvas).error());
  return Rendered{std::move(doc).value(), std::move(canvas).value()};
}

platform::Result<Bytes, PrintError> build_print_job(std::string_view json) {
  auto rendered = prepare(json);
  if (!rendered) return platform::err(std::move(rendered).error());
  return encode(rendered->doc, rendered->canvas);
}

}  // namespace kavdron_print_core::escpos
