// kavdron-logo: writes the sign-in page's logo, the program's icon as a lossless WebP in
// base64, as a C++ source. Usage: kavdron-logo <size> <out.cpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <webp/encode.h>

#include "tools/icon/receipt_icon.hpp"

namespace {

// Takes three bytes at a time as one 24-bit number and writes four 6-bit digits, padding a short
// last group with =. The single byte 0x4D gives v = 0x4D0000, digits 19 and 16, so TQ==.
std::string base64(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const unsigned v = (data[i] << 16) | (i + 1 < n ? data[i + 1] << 8 : 0) | (i + 2 < n ? data[i + 2] : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kavdron-logo <size> <out.cpp>\n";
    return 2;
  }
  const int size = std::stoi(argv[1]);
  const auto px = kavdron_icon::render(size);
  std::uint8_t* webp = nullptr;
  // The stride is in bytes: four per pixel with no row padding, as render lays them out. The
  // library allocates the output, so it goes back through WebPFree once the base64 copy exists.
  const std::size_t len = WebPEncodeLosslessRGBA(px.data(), size, size, size * 4, &webp);
  if (len == 0) {
    std::cerr << "kavdron-logo: WebP encoding failed\n";
    return 1;
  }
  const std::string text = base64(webp, len);
  WebPFree(webp);
  std::ofstream out(argv[2], std::ios::trunc);
  // A namespace-scope const has internal linkage by default; the extern declaration ahead of the
  // definition lets other sources link to it. Base64 needs no escaping inside the literal.
  out << "// Made by kavdron-logo at build time.\n#include <string_view>\n\n"
         "namespace kavdron_desktop_core::commands::oauth {\n"
         "extern const std::string_view kLogoWebpBase64;\n"
         "const std::string_view kLogoWebpBase64 = \""
      << text << "\";\n}  // namespace kavdron_desktop_core::commands::oauth\n";
  return out ? 0 : 1;
}
