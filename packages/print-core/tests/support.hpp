#pragma once
// Helpers of the printing tests: byte literals, image files, reading rasters back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kavdron_print_core/canvas.hpp"

namespace print_test {

using Bytes = std::vector<std::uint8_t>;

// "1B 40 1D" -> bytes; blanks are ignored.
Bytes hex(std::string_view text);
std::string to_hex(const Bytes& bytes);
Bytes concat(std::initializer_list<Bytes> parts);

std::string base64(const Bytes& bytes);

// An RGBA image of w x h pixels, all of one colour unless filled by the caller.
struct Pixels {
  int w = 0;
  int h = 0;
  std::vector<std::uint8_t> rgba;
  Pixels(int w_, int h_, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
  void put(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
};
Bytes png(const Pixels& p);
Bytes jpeg(const Pixels& p);
Bytes webp(const Pixels& p);

// The smallest rectangle holding every black dot; empty when there is none.
struct Box {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
  bool empty() const { return x1 == 0 && y1 == 0; }
  bool operator==(const Box&) const = default;
};
Box ink_box(const kavdron_print_core::Canvas& c, std::uint32_t from_row = 0,
            std::uint32_t to_row = UINT32_MAX);

struct Symbol {
  std::string type;  // "QR-Code", "CODE-128"
  std::string data;
};
// Reads every barcode and QR code off the raster (with a white border added).
std::vector<Symbol> scan(const kavdron_print_core::Canvas& c);

// Grey PNG of a raster, for looking at a failing case.
Bytes raster_png(const kavdron_print_core::Canvas& c);

}  // namespace print_test
