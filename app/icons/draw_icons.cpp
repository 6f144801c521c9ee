// kavdron-icons: draws the program's icon and writes the icon files and the raw default window
// icon. Usage: kavdron-icons <out dir> <window_icon.cpp>
//   <out dir>/32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns
//   <window_icon.cpp>: the 32x32 RGBA pixels read back from 32x32.png
// The icon: a white till receipt with a torn edge on a green rounded square.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace {

struct Rgba {
  double r, g, b, a;
};

// Signed distance to a rounded box centred at (cx, cy) with half sizes (hx, hy), radius rad.
double rounded_box(double x, double y, double cx, double cy, double hx, double hy, double rad) {
  double qx = std::abs(x - cx) - hx + rad;
  double qy = std::abs(y - cy) - hy + rad;
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - rad;
}

// The colour of the icon at (x, y) in unit coordinates (0..1).
Rgba sample(double x, double y) {
  Rgba out{0, 0, 0, 0};
  auto over = [&](Rgba c) {
    double a = c.a + out.a * (1 - c.a);
    if (a <= 0) return;
    out.r = (c.r * c.a + out.r * out.a * (1 - c.a)) / a;
    out.g = (c.g * c.a + out.g * out.a * (1 - c.a)) / a;
    out.b = (c.b * c.a + out.b * out.a * (1 - c.a)) / a;
    out.a = a;
  };
  // Background tile: green, lighter at the top.
  if (rounded_box(x, y, 0.5, 0.5, 0.47, 0.47, 0.2) <= 0) {
    double t = y;
    over({0.29 - 0.10 * t, 0.60 - 0.16 * t, 0.33 - 0.10 * t, 1});
  }
  // Receipt: a paper strip with a zigzag bottom edge.
  double left = 0.28, right = 0.72, top = 0.17, bottom = 0.80;
  if (x >= left && x <= right && y >= top) {
    double tooth = 0.088;
    double phase = std::fmod(x - left, tooth) / tooth;  // 0..1 across one tooth
    double edge = bottom - 0.05 * (1 - std::abs(2 * phase - 1));
    if (y <= edge) over({0.97, 0.98, 0.96, 1});
  }
  // Printed lines and the total.
  auto bar = [&](double y0, double x0, double x1, double h, Rgba c) {
    if (y >= y0 && y <= y0 + h && x >= x0 && x <= x1) over(c);
  };
  Rgba ink{0.20, 0.24, 0.21, 1};
  bar(0.27, 0.35, 0.65, 0.045, ink);
  bar(0.38, 0.35, 0.58, 0.03, {0.55, 0.60, 0.56, 1});
  bar(0.46, 0.35, 0.62, 0.03, {0.55, 0.60, 0.56, 1});
  bar(0.54, 0.35, 0.55, 0.03, {0.55, 0.60, 0.56, 1});
  bar(0.63, 0.47, 0.65, 0.05, {0.18, 0.50, 0.26, 1});
  return out;
}

std::vector<unsigned char> render(int size) {
  constexpr int kSub = 4;
  std::vector<unsigned char> px(static_cast<std::size_t>(size) * size * 4);
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sj = 0; sj < kSub; ++sj) {
        for (int si = 0; si < kSub; ++si) {
          Rgba c = sample((i + (si + 0.5) / kSub) / size, (j + (sj + 0.5) / kSub) / size);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      auto* p = &px[(static_cast<std::size_t>(j) * size + i) * 4];
      double n = kSub * kSub;
      p[3] = static_cast<unsigned char>(std::lround(255 * a / n));
      p[0] = a > 0 ? static_cast<unsigned char>(std::lround(255 * r / a)) : 0;
      p[1] = a > 0 ? static_cast<unsigned char>(std::lround(255 * g / a)) : 0;
      p[2] = a > 0 ? static_cast<unsigned char>(std::lround(255 * b / a)) : 0;
    }
  }
  return px;
}

std::string png(int size) {
  auto px = render(size);
  int len = 0;
  unsigned char* data = stbi_write_png_to_mem(px.data(), size * 4, size, size, 4, &len);
  if (!data) throw std::runtime_error("png encoding failed");
  std::string out(reinterpret_cast<char*>(data), static_cast<std::size_t>(len));
  STBIW_FREE(data);
  return out;
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, unsigned long v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put32be(std::string& s, unsigned long v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// ICO with PNG images (Windows Vista and later read these).
std::string ico(const std::vector<std::pair<int, std::string>>& images) {
  std::string head, body;
  put16(head, 0);
  put16(head, 1);
  put16(head, static_cast<unsigned>(images.size()));
  std::size_t offset = 6 + 16 * images.size();
  for (const auto& [size, data] : images) {
    head += static_cast<char>(size >= 256 ? 0 : size);
    head += static_cast<char>(size >= 256 ? 0 : size);
    head += '\0';
    head += '\0';
    put16(head, 1);
    put16(head, 32);
    put32(head, data.size());
    put32(head, offset);
    offset += data.size();
    body += data;
  }
  return head + body;
}

// ICNS with PNG elements: ic07 (128), ic08 (256), ic11 (32, the 16@2x slot).
std::string icns(const std::vector<std::pair<std::string, std::string>>& elements) {
  std::string body;
  for (const auto& [type, data] : elements) {
    body += type;
    put32be(body, data.size() + 8);
    body += data;
  }
  std::string out = "icns";
  put32be(out, body.size() + 8);
  return out + body;
}

void write(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string window_icon_source(const fs::path& png32) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png32.string().c_str(), &w, &h, &n, 4);
  if (!px || w != 32 || h != 32) throw std::runtime_error("cannot read back " + png32.string());
  std::string src =
      "// Generated by kavdron-icons from icons/32x32.png. Do not edit.\n"
      "#include \"app/src/config/window_icon.hpp\"\n\n"
      "namespace app_lib::config {\nnamespace {\nconst unsigned char kPixels[4096] = {";
  for (int i = 0; i < 4096; ++i) {
    if (i % 24 == 0) src += "\n ";
    src += " " + std::to_string(px[i]) + ",";
  }
  stbi_image_free(px);
  src +=
      "\n};\n}  // namespace\n\n"
      "WindowIcon window_icon() { return WindowIcon{kPixels, 32, 32}; }\n\n"
      "}  // namespace app_lib::config\n";
  return src;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kavdron-icons <out dir> <window_icon.cpp>\n";
    return 2;
  }
  try {
    fs::path dir = argv[1];
    fs::create_directories(dir);
    std::string p32 = png(32), p64 = png(64), p128 = png(128), p256 = png(256);
    write(dir / "32x32.png", p32);
    write(dir / "128x128.png", p128);
    write(dir / "128x128@2x.png", p256);
    write(dir / "icon.ico", ico({{32, p32}, {64, p64}, {128, p128}, {256, p256}}));
    write(dir / "icon.icns", icns({{"ic11", p32}, {"ic07", p128}, {"ic08", p256}}));
    write(argv[2], window_icon_source(dir / "32x32.png"));
  } catch (const std::exception& e) {
    std::cerr << "kavdron-icons: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
