// Shapes for the picture generators, in units of an eighth of a pixel,
// and how much of a pixel they cover, sampled 4 x 4 times a pixel at the
// sample points' centres. All arithmetic is integer, so every machine
// draws the same pixels.
#pragma once

#include <vector>

struct Rgb {
  int r, g, b;
};

constexpr int U = 8;  // units in a pixel
constexpr int kSamples = 16;

struct Shape {
  enum Kind { kRect, kRound, kTriangle, kEllipse } kind;
  long a[6];
  bool contains(long x, long y) const {
    switch (kind) {
      case kRect: return x >= a[0] && x < a[2] && y >= a[1] && y < a[3];
      case kRound: {
        if (x < a[0] || x >= a[2] || y < a[1] || y >= a[3]) return false;
        const long r = a[4];
        const long cx = x < a[0] + r ? a[0] + r : x >= a[2] - r ? a[2] - r : x;
        const long cy = y < a[1] + r ? a[1] + r : y >= a[3] - r ? a[3] - r : y;
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
      }
      case kTriangle: {
        auto edge = [&](int i, int j) {
          return (a[2 * j] - a[2 * i]) * (y - a[2 * i + 1]) - (a[2 * j + 1] - a[2 * i + 1]) * (x - a[2 * i]);
        };
        const long e0 = edge(0, 1), e1 = edge(1, 2), e2 = edge(2, 0);
        return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
      }
      case kEllipse: {
        const long dx = x - a[0], dy = y - a[1], rx = a[2], ry = a[3];
        return dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry;
      }
    }
    return false;
  }
};

// Corners, radii and centres in units.
inline Shape rect(long x0, long y0, long x1, long y1) { return {Shape::kRect, {x0, y0, x1, y1, 0, 0}}; }
inline Shape round_rect(long x0, long y0, long x1, long y1, long r) { return {Shape::kRound, {x0, y0, x1, y1, r, 0}}; }
inline Shape triangle(long x0, long y0, long x1, long y1, long x2, long y2) {
  return {Shape::kTriangle, {x0, y0, x1, y1, x2, y2}};
}
inline Shape ellipse(long cx, long cy, long rx, long ry) { return {Shape::kEllipse, {cx, cy, rx, ry, 0, 0}}; }

// Samples of pixel (x, y) that fall in any of the shapes: 0..kSamples.
inline int coverage(const std::vector<Shape>& shapes, int x, int y) {
  int cover = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx) {
      const long ux = long(x) * U + 1 + 2 * sx, uy = long(y) * U + 1 + 2 * sy;
      for (const Shape& s : shapes)
        if (s.contains(ux, uy)) {
          ++cover;
          break;
        }
    }
  return cover;
}

// `over` on `under` by its share of covered samples.
inline Rgb mix(Rgb under, Rgb over, int cover) {
  auto m = [&](int u, int o) { return (u * (kSamples - cover) + o * cover + kSamples / 2) / kSamples; };
  return {m(under.r, over.r), m(under.g, over.g), m(under.b, over.b)};
}

// Step i of n from a to b.
inline Rgb lerp(Rgb a, Rgb b, int i, int n) {
  return {a.r + (b.r - a.r) * i / n, a.g + (b.g - a.g) * i / n, a.b + (b.b - a.b) * i / n};
}
