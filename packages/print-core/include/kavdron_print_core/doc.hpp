#pragma once
// The print document the page sends: paper width, blocks from the top, cut flag
// and, for label printers, the label settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavdron_print_core/error.hpp"
#include "platform/core/result.hpp"

namespace kavdron_print_core::doc {

enum class Size { small, normal, large, huge };
enum class Align { left, center, right };

struct Block {
  struct Text {
    std::string text;
    Align align = Align::left;
    bool bold = false;
    Size size = Size::normal;
    bool strike = false;
  };
  struct Row {
    std::string left;
    std::string right;
    bool bold = false;
    Size size = Size::normal;
  };
  struct Divider {};
  struct Space {
    std::uint32_t dots = 0;
  };
  struct Qr {
    std::string data;
  };
  struct Barcode {
    std::string data;
    std::optional<std::uint32_t> height_dots;
    bool show_value = true;
  };
  struct Image {
    std::string base64;
    std::uint8_t width_pct = 50;
  };
  using Kind = std::variant<Text, Row, Divider, Space, Qr, Barcode, Image>;

  Kind kind;
};

struct Label {
  std::uint16_t height_mm = 0;
  std::uint16_t copies = 1;
  bool cut_each = false;
  std::optional<std::uint16_t> width_mm;
  std::optional<std::uint16_t> offset_mm;
  bool lead = true;
  bool tail = true;
};

struct PrintDoc {
  std::uint8_t paper_mm = 0;
  std::vector<Block> blocks;
  bool cut = true;
  std::optional<Label> label;

  // Printable width in dots: 58 mm gives 384, 80 mm gives 576, nothing else prints.
  static platform::Result<std::uint32_t, PrintError> width_dots(std::uint8_t paper_mm);
};

// Strict decoding of the page's document text (missing or repeated keys, wrong
// types, numbers out of range, text after the document); the reason is the
// invalid_document detail.
platform::Result<PrintDoc, PrintError> decode(std::string_view json);

}  // namespace kavdron_print_core::doc

namespace kavdron_print_core {
using doc::Block;
using doc::Label;
using doc::PrintDoc;
}
