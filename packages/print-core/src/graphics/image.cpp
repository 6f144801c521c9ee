#include "graphics/image.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE declared

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "platform/core/fatal.hpp"
#include "platform/log/log.hpp"

// Only the resizer comes from stb, compiled here with internal linkage; the decoders
// are the system's maintained libpng, libjpeg-turbo and libwebp.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshadow"
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace kavdron_print_core::graphics {

namespace {

enum class Format { none, png, jpeg, webp };

Format sniff(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return Format::webp;
  return Format::none;
}

bool within_limit(std::uint64_t w, std::uint64_t h) {
  return w > 0 && h > 0 && w * h <= kMaxImagePixels;
}

// Sized only after the dimensions passed the limit, so a failed allocation here is rare;
// it still only skips the image.
std::optional<Rgba> blank(std::uint32_t w, std::uint32_t h) {
  try {
    return Rgba{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Rgba> decode_png(std::span<const std::uint8_t> b) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // The header alone gives the size, checked before any pixel memory is taken.
  if (!png_image_begin_read_from_memory(&png, b.data(), b.size())) return std::nullopt;
  if (!within_limit(png.width, png.height)) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGBA;
  auto image = blank(png.width, png.height);
  if (!image) {
    png_image_free(&png);
    return std::nullopt;
  }
  // Finishing frees the reader whether it succeeded or not.
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) return std::nullopt;
  return image;
}

// libjpeg reports errors through a callback that must not return; it jumps back here.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// A warning means damaged data (a cut-off file decodes as grey): such an image is skipped.
void jpeg_warning(j_common_ptr cinfo, int level) {
  if (level < 0) jpeg_fail(cinfo);
}

// Kept free of objects with destructors: longjmp skips them.
bool decode_jpeg_into(std::span<const std::uint8_t> b, jpeg_decompress_struct& cinfo,
                      std::optional<Rgba>& out) {
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_warning;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      !within_limit(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out = blank(cinfo.output_width, cinfo.output_height);
  if (!out) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->pixels.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::optional<Rgba> decode_jpeg(std::span<const std::uint8_t> b) {
  if (b.size() > std::numeric_limits<unsigned long>::max()) return std::nullopt;
  jpeg_decompress_struct cinfo{};
  std::optional<Rgba> out;
  if (!decode_jpeg_into(b, cinfo, out)) return std::nullopt;
  return out;
}

// An animated WebP prints its first frame.
std::optional<Rgba> decode_webp(std::span<const std::uint8_t> b) {
  WebPData data{b.data(), b.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return std::nullopt;
  WebPIterator frame{};
  const bool found = WebPDemuxGetFrame(demux, 1, &frame) != 0;
  std::optional<Rgba> image;
  WebPBitstreamFeatures features{};
  if (found && WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) == VP8_STATUS_OK &&
      within_limit(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height))) {
    image = blank(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height));
    if (image && !WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, image->pixels.data(),
                                     image->pixels.size(), static_cast<int>(image->width) * 4)) {
      image.reset();
    }
  }
  if (found) WebPDemuxReleaseIterator(&frame);
  WebPDemuxDelete(demux);
  return image;
}

}  // namespace

std::optional<Rgba> decode_image(std::span<const std::uint8_t> bytes) {
  switch (sniff(bytes)) {
    case Format::png: return decode_png(bytes);
    case Format::jpeg: return decode_jpeg(bytes);
    case Format::webp: return decode_webp(bytes);
    case Format::none: break;
  }
  return std::nullopt;
}

Rgba resize(const Rgba& image, std::uint32_t width, std::uint32_t height) {
  Rgba out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  if (width == image.width && height == image.height) {
    out.pixels = image.pixels;
    return out;
  }
  // Alpha-weighted, so that colour under transparent pixels does not bleed in.
  const int ok = stbir_resize_uint8_generic(
      image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
      out.pixels.data(), static_cast<int>(width), static_cast<int>(height), 0, 4, 3, 0,
      STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) {  // only fails when it cannot allocate
    platform::fatal("print: image resize failed");
  }
  return out;
}

}  // namespace kavdron_print_core::graphics
