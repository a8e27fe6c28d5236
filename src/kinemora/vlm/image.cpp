/*
 * Rasterises triangles and strokes into a plain RGB buffer and then measures, crops and shrinks
 * the result. Triangles and strokes both turn their extent into a clipped range of pixel rows and
 * columns, test each pixel centre in it, and write through blend() or set(). Discs are strokes of
 * zero length. The later operations read with at() and return new pictures, leaving their source
 * as it was. Coordinates are doubles with y pointing down, and pixel centres sit at half units.
 */
#include "kinemora/vlm/image.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kinemora::vlm {

Image::Image(int w, int h, Rgb fill) : width(w), height(h) {
  if (w < 0 || h < 0) throw std::invalid_argument("image size must not be negative");
  // Widening each factor before multiplying keeps the byte count from overflowing int on large
  // pictures.
  rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = fill.r;
    rgb[i + 1] = fill.g;
    rgb[i + 2] = fill.b;
  }
}

// Unlike set() and blend(), this does no bounds check: the caller must keep x and y inside the
// picture.
Rgb Image::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void Image::set(int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  rgb[i] = c.r;
  rgb[i + 1] = c.g;
  rgb[i + 2] = c.b;
}

void Image::blend(int x, int y, Rgb c, double alpha) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  // With alpha in [0, 1] the result stays within 0..255, so the narrowing cast loses nothing. For
  // example, 76 over 255 at 0.6 gives 102 + 45.6 = 147.6, stored as 148.
  const auto mix = [alpha](std::uint8_t under, std::uint8_t over) {
    return static_cast<std::uint8_t>(std::lround(under * (1.0 - alpha) + over * alpha));
  };
  rgb[i] = mix(rgb[i], c.r);
  rgb[i + 1] = mix(rgb[i + 1], c.g);
  rgb[i + 2] = mix(rgb[i + 2], c.b);
}

namespace {

// Twice the signed area of the triangle a, b, (x, y); the sign tells on which side of the line a-b
// the point lies. From (0, 0) to (4, 0) the point (1, 2), lower on screen, gives 4 * 2 = 8.
double edge(Pixel a, Pixel b, double x, double y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); }

// Top-left rule for a triangle wound so that inside points give positive edge
// values (clockwise on screen, y down).
bool top_left(Pixel a, Pixel b) { return (a.y == b.y && b.x < a.x) || b.y < a.y; }

bool finite(Pixel p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Pixel rows/columns whose centres can lie in [lo, hi], clipped to [0, n).
std::pair<int, int> span_of(double lo, double hi, int n) {
  // Pixel i has its centre at i + 0.5, hence the shift by a half. The range 2.3 to 5.5 gives
  // ceil(1.8) = 2 and floor(5.0) = 5. When no centre fits, first exceeds last and the callers'
  // loops do not run.
  const double first = std::ceil(lo - 0.5);
  const double last = std::floor(hi - 0.5);
  return {static_cast<int>(std::max(0.0, first)), static_cast<int>(std::min<double>(n - 1, last))};
}

}  // namespace

void fill_triangle(Image& img, Pixel a, Pixel b, Pixel c, Rgb colour, double alpha) {
  // NaN or infinite corners have no usable pixel range, and converting them to int would be
  // undefined.
  if (!finite(a) || !finite(b) || !finite(c)) return;
  double area = edge(a, b, c.x, c.y);
  if (area == 0.0) return;
  // Swapping two corners reverses the winding, so the inside test and top_left() can both assume
  // positive edge values.
  if (area < 0.0) {
    std::swap(b, c);
    area = -area;
  }
  const auto [x0, x1] = span_of(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), img.width);
  const auto [y0, y1] = span_of(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), img.height);
  // Two neighbours with the same winding walk their shared edge in opposite directions, so the
  // rule holds for just one of them, and that one takes the centres lying exactly on the edge.
  const bool tl_ab = top_left(a, b), tl_bc = top_left(b, c), tl_ca = top_left(c, a);
  for (int y = y0; y <= y1; ++y) {
    const double py = y + 0.5;
    for (int x = x0; x <= x1; ++x) {
      const double px = x + 0.5;
      const double w0 = edge(a, b, px, py), w1 = edge(b, c, px, py), w2 = edge(c, a, px, py);
      const bool in = (w0 > 0 || (w0 == 0 && tl_ab)) && (w1 > 0 || (w1 == 0 && tl_bc)) &&
                      (w2 > 0 || (w2 == 0 && tl_ca));
      if (in) img.blend(x, y, colour, alpha);
    }
  }
}

void draw_segment(Image& img, Pixel a, Pixel b, double width, Rgb colour) {
  if (!finite(a) || !finite(b)) return;
  const double r = width / 2.0;
  const auto [x0, x1] = span_of(std::min(a.x, b.x) - r, std::max(a.x, b.x) + r, img.width);
  const auto [y0, y1] = span_of(std::min(a.y, b.y) - r, std::max(a.y, b.y) + r, img.height);
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
      // t is the position along a-b of the point nearest the pixel centre; clamping it to the ends
      // is what rounds the caps. With equal ends t is 0 and the stroke becomes a disc, which
      // fill_disc() relies on.
      const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
      const double ex = px - t * dx, ey = py - t * dy;
      if (ex * ex + ey * ey <= r * r) img.set(x, y, colour);
    }
  }
}

void fill_disc(Image& img, Pixel centre, double radius, Rgb colour) {
  draw_segment(img, centre, centre, 2.0 * radius, colour);
}

std::optional<Box> drawn_bounds(const Image& img, Rgb background) {
  // Starts inside out, so the first differing pixel sets all four sides; `any` keeps this starting
  // value from being returned for a blank picture.
  Box box{img.width, img.height, 0, 0};
  bool any = false;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      if (img.at(x, y) == background) continue;
      any = true;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x + 1);
      box.y1 = std::max(box.y1, y + 1);
    }
  }
  if (!any) return std::nullopt;
  return box;
}

Image crop(const Image& img, Box box) {
  // The near side is clamped first because it is the lower bound for the far one. A reversed box,
  // or one wholly outside, therefore ends with zero width or height instead of a negative size.
  box.x0 = std::clamp(box.x0, 0, img.width);
  box.x1 = std::clamp(box.x1, box.x0, img.width);
  box.y0 = std::clamp(box.y0, 0, img.height);
  box.y1 = std::clamp(box.y1, box.y0, img.height);
  Image out(box.x1 - box.x0, box.y1 - box.y0, kWhite);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) out.set(x, y, img.at(box.x0 + x, box.y0 + y));
  }
  return out;
}

Image shrink_to_fit(const Image& img, int max_side) {
  if (img.width <= max_side && img.height <= max_side) return img;
  const double f = std::min(static_cast<double>(max_side) / img.width, static_cast<double>(max_side) / img.height);
  // The lower bound keeps a very thin picture alive: 3000 x 2 with a limit of 1000 would otherwise
  // get a height of floor(0.67) = 0. `max_side` must be at least 1 for the clamp to be valid.
  const int w = std::clamp(static_cast<int>(std::floor(img.width * f)), 1, max_side);
  const int h = std::clamp(static_cast<int>(std::floor(img.height * f)), 1, max_side);
  // Recomputed per axis from the rounded sizes, so the new pixels together cover the whole source
  // even where rounding changed the ratio slightly.
  const double sx = static_cast<double>(img.width) / w, sy = static_cast<double>(img.height) / h;
  Image out(w, h, kWhite);
  for (int y = 0; y < h; ++y) {
    const double ya = y * sy, yb = (y + 1) * sy;
    for (int x = 0; x < w; ++x) {
      const double xa = x * sx, xb = (x + 1) * sx;
      double acc[3] = {0, 0, 0}, total = 0;
      // Each source pixel counts by its overlap with the new one. Shrinking 3 columns to 2 gives
      // sx = 1.5: the first new column takes column 0 fully and half of column 1, the second takes
      // the other half and column 2.
      for (int j = static_cast<int>(ya); j < img.height && j < yb; ++j) {
        const double wy = std::min<double>(j + 1, yb) - std::max<double>(j, ya);
        for (int i = static_cast<int>(xa); i < img.width && i < xb; ++i) {
          const double wgt = wy * (std::min<double>(i + 1, xb) - std::max<double>(i, xa));
          if (wgt <= 0) continue;
          const Rgb c = img.at(i, j);
          acc[0] += wgt * c.r;
          acc[1] += wgt * c.g;
          acc[2] += wgt * c.b;
          total += wgt;
        }
      }
      // Dividing by the weights really added, not by sx * sy, keeps the mean right when rounding
      // trims the last row or column.
      out.set(x, y,
              {static_cast<std::uint8_t>(std::lround(acc[0] / total)),
               static_cast<std::uint8_t>(std::lround(acc[1] / total)),
               static_cast<std::uint8_t>(std::lround(acc[2] / total))});
    }
  }
  return out;
}

}  // namespace kinemora::vlm
