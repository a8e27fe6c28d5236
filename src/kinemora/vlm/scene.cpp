/*
 * Turns part meshes into shaded pixels. append_triangles collects drawable triangles from a
 * thinned face list, paint projects them through a camera and blends them into an image, and
 * finish trims the result. The vertex statistics and the unit axis give callers the numbers for
 * framing a scene and placing its joints. Nothing is kept between calls; the state lives in the
 * triangle list, the image and the cameras passed in.
 */
#include "kinemora/vlm/scene.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace kinemora::vlm {
namespace {

bool finite_row(const Vertices& v, Eigen::Index i) {
  return std::isfinite(v(i, 0)) && std::isfinite(v(i, 1)) && std::isfinite(v(i, 2));
}

}  // namespace

Faces subsample(const Faces& faces, int cap) {
  const Eigen::Index n = faces.rows();
  if (n <= cap) return faces;
  if (cap <= 0) return Faces(0, 3);
  Faces out(cap, 3);
  for (int k = 0; k < cap; ++k) {
    // With n = 11 and cap = 4 the rows are 0, 3, 6 and 10. A cap of 1 is split off because cap - 1
    // would be a zero divisor.
    const auto row = cap == 1 ? Eigen::Index{0}
                              : static_cast<Eigen::Index>(static_cast<double>(k) * static_cast<double>(n - 1) /
                                                          static_cast<double>(cap - 1));
    out.row(k) = faces.row(std::min(row, n - 1));
  }
  return out;
}

std::optional<Triple> axis_vec(const std::optional<Triple>& axis) {
  if (!axis) return std::nullopt;
  const auto& a = *axis;
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  // Finite components can still overflow when squared, at about 1e200 for instance; that infinite
  // norm also gives no axis.
  if (!std::isfinite(n) || !(n > 1e-9)) return std::nullopt;
  return Triple{a[0] / n, a[1] / n, a[2] / n};
}

double VertexStats::span() const {
  const double s = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  return s == 0.0 ? 1.0 : s;
}

std::optional<VertexStats> vertex_stats(const std::vector<const Vertices*>& sets) {
  VertexStats st;
  std::size_t count = 0;
  for (const Vertices* v : sets) {
    for (Eigen::Index i = 0; i < v->rows(); ++i) {
      if (!finite_row(*v, i)) continue;
      for (int k = 0; k < 3; ++k) {
        const double x = (*v)(i, k);
        // The first finite vertex seeds both bounds; starting from the zeros of st would stretch
        // the box to the origin. Until the division below, mean holds a plain sum.
        st.lo[k] = count == 0 ? x : std::min(st.lo[k], x);
        st.hi[k] = count == 0 ? x : std::max(st.hi[k], x);
        st.mean[k] += x;
      }
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  for (double& m : st.mean) m /= static_cast<double>(count);
  return st;
}

std::optional<VertexStats> vertex_stats(const Vertices& vertices) { return vertex_stats({&vertices}); }

void append_triangles(const PartMesh& mesh, int cap, Rgb colour, double alpha, std::vector<Triangle>& out) {
  const Faces faces = subsample(mesh.faces, cap);
  const Eigen::Index n = mesh.vertices.rows();
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    Triangle t{{}, colour, alpha};
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      const auto i = faces(f, k);
      // The index is checked before the vertex is read. A throw here leaves the triangles of
      // earlier faces in `out`.
      if (i < 0 || i >= n) {
        throw std::out_of_range("mesh '" + mesh.name + "': face index " + std::to_string(i) +
                                " outside its " + std::to_string(n) + " vertices");
      }
      finite = finite && finite_row(mesh.vertices, i);
      t.p[k] = {mesh.vertices(i, 0), mesh.vertices(i, 1), mesh.vertices(i, 2)};
    }
    if (finite) out.push_back(t);
  }
}

void paint(Image& img, const Camera& camera, const std::vector<Triangle>& triangles) {
  std::vector<double> depth(triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const auto& p = triangles[i].p;
    depth[i] = (camera.depth(p[0]) + camera.depth(p[1]) + camera.depth(p[2])) / 3.0;
  }
  std::vector<std::size_t> order(triangles.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Translucent faces blend in paint order, so the order changes the colours. The comparison needs
  // depths that are not NaN, which is why append_triangles drops non-finite corners.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
  const Triple& v = camera.toward_viewer();
  for (const std::size_t i : order) {
    const auto& t = triangles[i];
    const Triple e1{t.p[1][0] - t.p[0][0], t.p[1][1] - t.p[0][1], t.p[1][2] - t.p[0][2]};
    const Triple e2{t.p[2][0] - t.p[0][0], t.p[2][1] - t.p[0][1], t.p[2][2] - t.p[0][2]};
    const Triple n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area has no normal, and the division below would give NaN.
    if (!(len > 0.0)) continue;
    // The absolute value makes the winding of a face irrelevant. Edge-on gives a shade of 0.55, so
    // a channel of 200 becomes 110; face-on leaves it at 200.
    const double facing = std::abs(n[0] * v[0] + n[1] * v[1] + n[2] * v[2]) / len;
    const double shade = 0.55 + 0.45 * facing;
    const auto dim = [shade](std::uint8_t c) { return static_cast<std::uint8_t>(std::lround(c * shade)); };
    fill_triangle(img, camera.to_pixel(t.p[0]), camera.to_pixel(t.p[1]), camera.to_pixel(t.p[2]),
                  {dim(t.colour.r), dim(t.colour.g), dim(t.colour.b)}, t.alpha);
  }
}

void finish(DrawnPicture& picture, int margin, int max_side) {
  if (const auto box = drawn_bounds(picture.image, kWhite)) {
    const Box padded{box->x0 - margin, box->y0 - margin, box->x1 + margin, box->y1 + margin};
    // The cameras must move by the columns and rows really cut off: a box starting at x = 5 with
    // margin 10 gives padded.x0 = -5, but a shift of 0.
    const int x0 = std::max(0, padded.x0), y0 = std::max(0, padded.y0);
    picture.image = crop(picture.image, padded);
    for (auto& c : picture.cameras) {
      if (c) c = c->cropped(x0, y0);
    }
  }
  // Measured after the crop and before the shrink. The two factors are separate because
  // whole-pixel sides can round differently.
  const int w = picture.image.width, h = picture.image.height;
  picture.image = shrink_to_fit(picture.image, max_side);
  if (picture.image.width != w || picture.image.height != h) {
    const double sx = static_cast<double>(picture.image.width) / w, sy = static_cast<double>(picture.image.height) / h;
    for (auto& c : picture.cameras) {
      if (c) c = c->scaled(sx, sy);
    }
  }
}

}  // namespace kinemora::vlm
