#pragma once
// An 8-bit RGB picture in memory and the few drawing operations the
// renderers need: alpha-blended triangles, opaque round-capped strokes and
// discs, the bounding box of what differs from the background, cropping and
// an area-averaging shrink. Everything clips to the picture; nothing keeps
// state outside the Image it is given.
#include <cstdint>
#include <optional>
#include <vector>

namespace kinemora::vlm {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{255, 0, 0};

// A point on the picture in pixel units: x to the right, y down; the centre
// of pixel (i, j) is (i + 0.5, j + 0.5).
struct Pixel {
  double x = 0.0, y = 0.0;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row-major, three bytes a pixel

  Image() = default;
  Image(int w, int h, Rgb fill);
  Rgb at(int x, int y) const;
  void set(int x, int y, Rgb c);
  // Blends `c` over the pixel with opacity `alpha` in [0, 1].
  void blend(int x, int y, Rgb c, double alpha);
  bool operator==(const Image&) const = default;
};

// Fills the triangle: a pixel belongs to it when its centre lies inside, or
// on a top or left edge, so triangles sharing an edge never cover a pixel
// twice (no darker seams under transparency).
void fill_triangle(Image& img, Pixel a, Pixel b, Pixel c, Rgb colour, double alpha);
// An opaque stroke of the given width with round ends.
void draw_segment(Image& img, Pixel a, Pixel b, double width, Rgb colour);
void fill_disc(Image& img, Pixel centre, double radius, Rgb colour);

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open: [x0, x1) x [y0, y1)
};
// The smallest box holding every pixel that differs from `background`;
// nothing when the picture is blank.
std::optional<Box> drawn_bounds(const Image& img, Rgb background);
Image crop(const Image& img, Box box);
// The picture shrunk, keeping its aspect ratio, until both sides are at most
// `max_side`; a picture already within the bound comes back unchanged. Each
// new pixel is the area-weighted mean of the source pixels it covers.
Image shrink_to_fit(const Image& img, int max_side);

}  // namespace kinemora::vlm
