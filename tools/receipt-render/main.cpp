// receipt-render DOC.json OUT.bin [OUT.png]
// Writes the printer bytes of a print document (DOC "-" reads standard input)
// and, when asked, a PNG of the raster it prints. On failure the PrintError
// JSON goes to standard error, no file is written and the exit status is 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "kavdron_print_core/error.hpp"
#include "kavdron_print_core/escpos.hpp"
#include "tools/receipt-render/png.hpp"

namespace {

namespace print = kavdron_print_core;
using print::PrintError;

int fail(const PrintError& e) {
  std::cerr << print::error::to_json(e).dump() << '\n';
  return 1;
}

PrintError internal(const std::string& detail) {
  return print::error::err(print::error::Code::internal, print::error::msg::internal).with_detail(detail);
}

std::optional<std::string> read_input(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    if (std::cin.bad()) return std::nullopt;
    return text.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

int render(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: receipt-render DOC.json OUT.bin [OUT.png]   (DOC - reads standard input)\n";
    return 2;
  }
  const std::string doc_path = argv[1];
  const std::string bin_path = argv[2];
  const std::optional<std::string> png_path = argc == 4 ? std::optional<std::string>(argv[3]) : std::nullopt;

  const auto text = read_input(doc_path);
  if (!text) return fail(internal("cannot read " + doc_path + ": " + std::strerror(errno)));

  // The same steps as build_print_job, keeping the raster for the picture.
  auto rendered = print::escpos::prepare(*text);
  if (!rendered) return fail(rendered.error());
  const std::vector<std::uint8_t> bytes = print::escpos::encode(rendered->doc, rendered->canvas);
  std::vector<std::uint8_t> png;
  if (png_path) {
    png = receipt_render::raster_png(rendered->canvas);
    if (png.empty()) return fail(internal("cannot encode the PNG"));
  }

  if (!write_file(bin_path, bytes)) {
    std::error_code ignored;
    std::filesystem::remove(bin_path, ignored);
    return fail(internal("cannot write " + bin_path));
  }
  if (png_path && !write_file(*png_path, png)) {
    std::error_code ignored;
    std::filesystem::remove(bin_path, ignored);
    std::filesystem::remove(*png_path, ignored);
    return fail(internal("cannot write " + *png_path));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return render(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail(internal("out of memory"));
  }
}
