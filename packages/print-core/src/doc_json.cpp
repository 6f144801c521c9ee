// How the page writes a print document in JSON.
#include <utility>

#include "kavdron_print_core/doc.hpp"
#include "platform/json/reader.hpp"

namespace pj = platform::json;
using kavdron_print_core::doc::Align;
using kavdron_print_core::doc::Block;
using kavdron_print_core::doc::Label;
using kavdron_print_core::doc::PrintDoc;
using kavdron_print_core::doc::Size;

// These specialisations have to be declared before decode instantiates the reader for PrintDoc, so
// they stand above it.
template <>
struct pj::Decode<Size> {
  static Result<Size, std::string> read(const Value& v) {
    return read_enum<Size>(v, "Size", {{"small", Size::small},
                                       {"normal", Size::normal},
                                       {"large", Size::large},
                                       {"huge", Size::huge}});
  }
};

template <>
struct pj::Decode<Align> {
  static Result<Align, std::string> read(const Value& v) {
    return read_enum<Align>(v, "Align", {{"left", Align::left}, {"center", Align::center}, {"right", Align::right}});
  }
};

template <>
struct pj::Decode<Block> {
  static Result<Block, std::string> read(const Value& v) {
    // t.index() is the position in this list, so the case numbers below depend on its order; a new
    // kind needs a matching case.
    TaggedReader t(v, "Block", {"text", "row", "divider", "space", "qr", "barcode", "image"});
    if (!t.ok()) return err(t.error());
    switch (t.index()) {
      case 0: {
        // Each name read below also stands in this list, and the two must be kept in step.
        RecordReader r(t.value(), "Text", {"text", "align", "bold", "size", "strike"});
        Block::Text b;
        // The calls fill b by reference and their outcome is not checked here. A failure comes out
        // of finish, which must be last because b is moved into it.
        r.required("text", b.text);
        r.defaulted("align", b.align);
        r.defaulted("bold", b.bold);
        r.defaulted("size", b.size);
        r.defaulted("strike", b.strike);
        return wrap(r.finish(std::move(b)));
      }
      case 1: {
        RecordReader r(t.value(), "Row", {"left", "right", "bold", "size"});
        Block::Row b;
        r.required("left", b.left);
        r.required("right", b.right);
        r.defaulted("bold", b.bold);
        r.defaulted("size", b.size);
        return wrap(r.finish(std::move(b)));
      }
      // A divider has no fields, so its value is not read.
      case 2: return Block{Block::Divider{}};
      case 3: {
        RecordReader r(t.value(), "Space", {"dots"});
        Block::Space b;
        // Any count is taken here; drawing caps it at 400 dots.
        r.required("dots", b.dots);
        return wrap(r.finish(std::move(b)));
      }
      case 4: {
        RecordReader r(t.value(), "Qr", {"data"});
        Block::Qr b;
        // Whether the data fits a symbol is not checked here; drawing leaves out a QR block that
        // cannot be encoded.
        r.required("data", b.data);
        return wrap(r.finish(std::move(b)));
      }
      case 5: {
        RecordReader r(t.value(), "Barcode", {"data", "heightDots", "showValue"});
        Block::Barcode b;
        r.required("data", b.data);
        // When left empty, drawing uses 64 dots; a given height is held between 16 and 400.
        r.optional("heightDots", b.height_dots);
        r.defaulted("showValue", b.show_value);
        return wrap(r.finish(std::move(b)));
      }
      // Index 6, the image. Having it as the default gives every path through the switch a return.
      default: {
        RecordReader r(t.value(), "Image", {"base64", "widthPct"});
        Block::Image b;
        // Kept as base64 text and decoded only when drawn, so broken image data does not fail the
        // document.
        r.required("base64", b.base64);
        r.defaulted("widthPct", b.width_pct);
        return wrap(r.finish(std::move(b)));
      }
    }
  }

 private:
  // finish gives a result of the concrete block kind, while read must return a Block. This moves
  // the value into a Block and passes an error on unchanged.
  template <class V>
  static Result<Block, std::string> wrap(Result<V, std::string> r) {
    if (!r) return err(std::move(r).error());
    return Block{std::move(r).value()};
  }
};

template <>
struct pj::Decode<Label> {
  static Result<Label, std::string> read(const Value& v) {
    RecordReader r(v, "Label", {"heightMm", "copies", "cutEach", "widthMm", "offsetMm", "lead", "tail"});
    Label l;
    // The height is the one field a label must have.
    r.required("heightMm", l.height_mm);
    r.defaulted("copies", l.copies);
    r.defaulted("cutEach", l.cut_each);
    r.optional("widthMm", l.width_mm);
    r.optional("offsetMm", l.offset_mm);
    r.defaulted("lead", l.lead);
    r.defaulted("tail", l.tail);
    // No wrap is needed, as finish already gives the type that read returns.
    return r.finish(std::move(l));
  }
};

template <>
struct pj::Decode<PrintDoc> {
  static Result<PrintDoc, std::string> read(const Value& v) {
    RecordReader r(v, "PrintDoc", {"paperMm", "blocks", "cut", "label"});
    PrintDoc d;
    // The number is not compared with the supported papers here; PrintDoc::width_dots refuses
    // anything but 58 and 80.
    r.required("paperMm", d.paper_mm);
    // Each entry goes through the Block reader above, so the blocks keep the order of the JSON
    // array.
    r.required("blocks", d.blocks);
    r.defaulted("cut", d.cut);
    r.optional("label", d.label);
    return r.finish(std::move(d));
  }
};

namespace kavdron_print_core::doc {

// Malformed JSON and a wrong document shape end the same way, as an invalid_document error that
// carries the reader's message.
platform::Result<PrintDoc, PrintError> decode(std::string_view json) {
  auto d = pj::from_str<PrintDoc>(json);
  if (!d) return platform::err(PrintError::invalid_document(std::move(d).error()));
  return std::move(d).value();
}

}  // namespace kavdron_print_core::doc
