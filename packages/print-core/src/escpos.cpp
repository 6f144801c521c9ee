/*
 * Turns a rendered canvas into ESC/POS printer bytes. encode() writes either a plain receipt or a
 * run of label copies, using raster() for the image and feed_dots() for exact paper movement. The
 * helpers all append to one buffer, so the order of the calls is the order in which the printer
 * acts.
 */
#include "kavdron_print_core/escpos.hpp"

#include <algorithm>
#include <cstring>

#include "label.hpp"

namespace kavdron_print_core::escpos {

namespace {

// Must stay below 256: raster() sends the row count in one byte and fixes the high byte at 0.
constexpr std::uint32_t kBandRows = 64;
constexpr std::uint8_t kInit[] = {0x1B, 0x40};
constexpr std::uint8_t kFeedLines4[] = {0x1B, 0x64, 0x04};
constexpr std::uint8_t kFullCut[] = {0x1D, 0x56, 0x41, 0x00};
constexpr std::uint8_t kPartialCut[] = {0x1D, 0x56, 0x01};

template <std::size_t N>
void put(Bytes& out, const std::uint8_t (&bytes)[N]) {
  out.insert(out.end(), bytes, bytes + N);
}

// Bytes raster() appends for a canvas, headers included.
std::size_t raster_size(const Canvas& c) {
  // Rounds up so that a short last band is counted: 130 rows give (130 + 63) / 64 = 3 bands. The 8
  // below is the length of the header in raster().
  const std::size_t bands = (c.height() + kBandRows - 1) / kBandRows;
  return c.bits().size() + bands * 8;
}

}  // namespace

void raster(Bytes& out, const Canvas& canvas) {
  const std::uint32_t n = canvas.row_bytes();
  const std::uint8_t* bits = canvas.bits().data();
  for (std::uint32_t top = 0; top < canvas.height(); top += kBandRows) {
    const std::uint32_t rows = std::min(kBandRows, canvas.height() - top);
    // The width in bytes goes low byte first: 72 is sent as 72, 0 and 300 as 44, 1.
    const std::uint8_t header[] = {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(n % 256),
                                   static_cast<std::uint8_t>(n / 256), static_cast<std::uint8_t>(rows), 0x00};
    put(out, header);
    const std::uint8_t* band = bits + static_cast<std::size_t>(top) * n;
    out.insert(out.end(), band, band + static_cast<std::size_t>(rows) * n);
  }
}

void feed_dots(Bytes& out, std::uint32_t dots) {
  while (dots != 0) {
    // The feed command carries its distance in one byte, so 600 dots become feeds of 255, 255 and
    // 90.
    const std::uint32_t k = std::min(dots, 255u);
    out.insert(out.end(), {0x1B, 0x4A, static_cast<std::uint8_t>(k)});
    dots -= k;
  }
}

Bytes encode(const PrintDoc& doc, const Canvas& canvas) {
  Bytes out;
  if (!doc.label) {
    // Reserved whole, band headers included, so the image data is never copied twice.
    out.reserve(raster_size(canvas) + 64);
    put(out, kInit);
    raster(out, canvas);
    put(out, kFeedLines4);
    if (doc.cut) put(out, kFullCut);
    return out;
  }
  const Label& label = *doc.label;
  const label::Feeds feeds = label::feeds(canvas.height(), label.offset_mm);
  out.reserve((raster_size(canvas) + (label.cut_each ? sizeof kFullCut : 0)) * label.copies + 64);
  put(out, kInit);
  if (label.lead) feed_dots(out, feeds.lead);
  // The page is encoded once; every further copy repeats its bytes.
  const std::size_t first = out.size();
  raster(out, canvas);
  if (label.cut_each) put(out, kFullCut);
  // Covers the image and, with cut_each, its cut, but not the init or lead feed, which must happen
  // once per job.
  const std::size_t copy_size = out.size() - first;
  if (label.copies > 1) {
    // The buffer gets its final size before any pointer into it is taken, so the copies below
    // cannot be upset by a reallocation.
    out.resize(first + copy_size * label.copies);
    for (std::uint16_t i = 1; i < label.copies; ++i) {
      std::memcpy(out.data() + first + copy_size * i, out.data() + first, copy_size);
    }
  }
  // With cut_each the last copy has already been cut, so no tail is needed.
  if (label.tail && !label.cut_each) {
    feed_dots(out, feeds.tail);
    put(out, kPartialCut);
  }
  return out;
}

}  // namespace kavdron_print_core::escpos
