#include "graphics/qr.hpp"

#include <memory>
#include <string>

#include <qrencode.h>

namespace kavdron_print_core::graphics {

namespace {
struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
struct InputFree {
  void operator()(QRinput* in) const { QRinput_free(in); }
};
}  // namespace

std::optional<QrSymbol> encode_qr(std::string_view data) {
  // Longer data cannot fit, so the encoder never builds segments for megabytes of it.
  if (data.size() > kMaxQrChars) return std::nullopt;
  std::unique_ptr<QRcode, QrFree> code;
  if (data.empty()) {
    // The string encoders refuse empty data; an empty symbol is still valid.
    std::unique_ptr<QRinput, InputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
    if (!input) return std::nullopt;
    code.reset(QRcode_encodeInput(input.get()));
  } else if (data.find('\0') != std::string_view::npos) {
    // The string encoders stop at a NUL byte; carry the data whole in one byte segment.
    code.reset(QRcode_encodeData(static_cast<int>(data.size()),
                                 reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M));
  } else {
    // Case-sensitive with the byte-mode hint: segments split between numeric,
    // alphanumeric and byte modes, never Kanji.
    const std::string text(data);
    code.reset(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  }
  if (!code) return std::nullopt;
  QrSymbol symbol;
  symbol.size = static_cast<std::uint32_t>(code->width);
  symbol.dark.resize(static_cast<std::size_t>(symbol.size) * symbol.size);
  for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = code->data[i] & 1;
  return symbol;
}

}  // namespace kavdron_print_core::graphics
