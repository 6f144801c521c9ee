/*
 * Makes the inputs of the printing tests and reads their output back. Byte strings go between text
 * and vectors, and Pixels images are encoded in memory as PNG, JPEG or WebP. The other way round,
 * a canvas is reduced to the bounding box of its dots, or grey() turns it into an 8-bit picture
 * with a white margin, which scan() hands to zbar and raster_png() encodes. The stb writers
 * deliver their output through append_to().
 */
#include "support.hpp"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <webp/encode.h>
#include <zbar.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace print_test {

Bytes hex(std::string_view text) {
  Bytes out;
  // Holds the pending high digit, or -1 between bytes, so a blank may even split a pair: "1 B"
  // gives 0x1B.
  int nibble = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // Letters count from 'A' in either case: 'b' gives 1 + 10 = 11, while 'G' gives 16 and is
    // refused below.
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (v < 0 || v > 15) throw std::invalid_argument("not hex");
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  if (nibble >= 0) throw std::invalid_argument("odd hex");
  return out;
}

std::string to_hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The blank goes before each byte but the first, so there is none at the end and empty input
    // gives an empty string.
    if (i) s += ' ';
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Packs up to three bytes into 24 bits and cuts them into four 6-bit digits, with '=' where a byte
// is lacking. The single byte 0x4D gives n = 0x4D0000, digits 19 and 16, hence "TQ==".
std::string base64(const Bytes& b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{b[i]} << 16) | (i + 1 < b.size() ? b[i + 1] << 8 : 0) |
                            (i + 2 < b.size() ? b[i + 2] : 0);
    s += a[(n >> 18) & 63];
    s += a[(n >> 12) & 63];
    s += i + 1 < b.size() ? a[(n >> 6) & 63] : '=';
    s += i + 2 < b.size() ? a[n & 63] : '=';
  }
  return s;
}

Pixels::Pixels(int w_, int h_, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
    : w(w_), h(h_), rgba(static_cast<std::size_t>(w_) * h_ * 4) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(x, y, r, g, b, a);
}

// There is no bounds check, so x and y must lie inside the image. Rows are stored without padding:
// in an image 10 wide, (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
void Pixels::put(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
  p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

namespace {
// Callback for the stb writers, with ctx pointing to the Bytes to fill. It appends because the
// JPEG writer delivers its output in many small chunks.
void append_to(void* ctx, void* data, int size) {
  auto* out = static_cast<Bytes*>(ctx);
  auto* d = static_cast<std::uint8_t*>(data);
  out->insert(out->end(), d, d + size);
}
}  // namespace

Bytes png(const Pixels& p) {
  Bytes out;
  stbi_write_png_to_func(append_to, &out, p.w, p.h, 4, p.rgba.data(), p.w * 4);
  return out;
}

Bytes jpeg(const Pixels& p) {
  Bytes out;
  // The 95 is the quality, out of 100. JPEG is lossy and has no alpha, so colours come back only
  // roughly and the fourth channel is dropped.
  stbi_write_jpg_to_func(append_to, &out, p.w, p.h, 4, p.rgba.data(), 95);
  return out;
}

Bytes webp(const Pixels& p) {
  std::uint8_t* data = nullptr;
  // WebP allocates the buffer itself, so it is copied and then given back with WebPFree. A size of
  // 0 means failure and yields an empty result.
  const std::size_t n = WebPEncodeLosslessRGBA(p.rgba.data(), p.w, p.h, p.w * 4, &data);
  Bytes out(data, data + n);
  WebPFree(data);
  return out;
}

Box ink_box(const kavdron_print_core::Canvas& c, std::uint32_t from_row, std::uint32_t to_row) {
  // Starts inside out so that the first dot sets all four sides: a lone dot at (5, 7) gives {5, 7,
  // 6, 8}.
  Box b{UINT32_MAX, UINT32_MAX, 0, 0};
  bool any = false;
  for (std::uint32_t y = from_row; y < c.height() && y < to_row; ++y) {
    for (std::uint32_t x = 0; x < c.width(); ++x) {
      if (!c.get(x, y)) continue;
      any = true;
      b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
    }
  }
  // The inside-out start value must not leak out when no dot was found; Box{} is what empty()
  // recognises.
  return any ? b : Box{};
}

namespace {
// Margin on each side, in pixels. Barcode readers need a quiet zone around a symbol, and a canvas
// may have ink right up to its edge.
constexpr std::uint32_t kBorder = 40;

std::vector<std::uint8_t> grey(const kavdron_print_core::Canvas& c, std::uint32_t& w, std::uint32_t& h) {
  w = c.width() + 2 * kBorder;
  h = c.height() + 2 * kBorder;
  std::vector<std::uint8_t> g(static_cast<std::size_t>(w) * h, 255);
  for (std::uint32_t y = 0; y < c.height(); ++y)
    for (std::uint32_t x = 0; x < c.width(); ++x)
      if (c.get(x, y)) g[(y + kBorder) * w + x + kBorder] = 0;
  return g;
}
}  // namespace

std::vector<Symbol> scan(const kavdron_print_core::Canvas& c) {
  using namespace zbar;  // zbar.h puts its C interface there when compiled as C++
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> g = grey(c, w, h);
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  // Y800 is one grey byte per pixel, which is the layout grey() returns.
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, w, h);
  // With no cleanup handler the pixels still belong to g, which therefore has to outlive the
  // image.
  zbar_image_set_data(image, g.data(), g.size(), nullptr);
  std::vector<Symbol> out;
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
      // The length is passed along so that data containing a zero byte is not cut short.
      out.push_back({zbar_get_symbol_name(zbar_symbol_get_type(s)),
                     std::string(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s))});
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return out;
}

Bytes raster_png(const kavdron_print_core::Canvas& c) {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> g = grey(c, w, h);
  Bytes out;
  stbi_write_png_to_func(append_to, &out, static_cast<int>(w), static_cast<int>(h), 1, g.data(),
                         static_cast<int>(w));
  return out;
}

}  // namespace print_test
