#pragma once
// The program's icon, drawn in code: a white till receipt with a torn edge on a green rounded
// square. Shared by the build tools that write the icon files and the sign-in page's logo.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kavdron_icon {

struct Rgba {
  double r, g, b, a;
};

// Signed distance to a rounded box centred at (cx, cy) with half sizes (hx, hy), radius rad.
inline double rounded_box(double x, double y, double cx, double cy, double hx, double hy, double rad) {
  double qx = std::abs(x - cx) - hx + rad;
  double qy = std::abs(y - cy) - hy + rad;
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - rad;
}

// The colour of the icon at (x, y) in unit coordinates (0..1).
inline Rgba sample(double x, double y) {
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

// RGBA pixels, size x size, 4x4 samples a pixel.
inline std::vector<unsigned char> render(int size) {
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

}  // namespace kavdron_icon
