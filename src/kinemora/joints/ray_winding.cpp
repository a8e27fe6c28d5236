#include "kinemora/joints/ray_winding.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "kinemora/joints/winding_tree.hpp"

namespace kinemora::joints {

namespace {

using geometry::Vec3;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kPi = 3.14159265358979323846;

// How far a face must stand from the point, as a share rho of the mesh's
// diagonal L, for its rounded term to be trusted. At distance rho L from a
// face, the cosine of half the angle each pair of its corners subtends is at
// least rho / sqrt 3, so the length of the arguments' pair (4 |a||b||c|
// times the three half-angle cosines) is at least 4 |a||b||c| (rho /
// sqrt 3)^3, while their roundings stay under 100 eps |a||b||c|. The term
// is then within 9.1e-14 / rho^3 of the face's solid angle (the angle turns
// at most pi/2 times that ratio, and is doubled), and the corners' own
// rounding only moves the closed surface by far less than rho L. Over all
// the faces that is at most 0.0091 radians: rho^3 is at least the faces
// times 1e-11.
double near_share(double faces) { return std::max(1e-3, std::cbrt(faces * 1e-11)); }

// How far the sum made here (the near faces' terms plus 2 pi times a whole
// number) must lie from the threshold of 2 pi: far more than the far faces'
// terms (0.0091 radians) and the summing in another order can move it.
constexpr double kSettled = 1.0;

// a . (b x c) of the corners' offsets from p, as solid_angle_numerator makes
// it, and the most it is off from the exact value of the unrounded offsets:
// (7 + 56 eps) eps of the products' magnitudes, the filter of the classic
// orientation predicate, taken twice over.
struct Triple {
  double value = 0.0, error = 0.0;
};
inline Triple triple(const double (&c)[3][3], const Vec3& p) {
  const Vec3 a(c[0][0] - p.x(), c[0][1] - p.y(), c[0][2] - p.z());
  const Vec3 b(c[1][0] - p.x(), c[1][1] - p.y(), c[1][2] - p.z());
  const Vec3 d(c[2][0] - p.x(), c[2][1] - p.y(), c[2][2] - p.z());
  const double magnitude = std::abs(a.x()) * (std::abs(b.y() * d.z()) + std::abs(b.z() * d.y())) +
                           std::abs(a.y()) * (std::abs(b.z() * d.x()) + std::abs(b.x() * d.z())) +
                           std::abs(a.z()) * (std::abs(b.x() * d.y()) + std::abs(b.y() * d.x()));
  return Triple{solid_angle_numerator(a, b, d), 16.0 * kEps * magnitude};
}

// The side of the edge u -> v (across coordinates i, j) that p lies on: +1
// left, -1 right, 0 where rounding could decide it (the classic filter).
inline int edge_side(const double* u, const double* v, const Vec3& p, int i, int j) {
  const double left = (v[i] - u[i]) * (p(j) - u[j]);
  const double right = (v[j] - u[j]) * (p(i) - u[i]);
  const double det = left - right;
  const double error = 4.0 * kEps * (std::abs(left) + std::abs(right));
  if (det > error) return 1;
  if (-det > error) return -1;
  return 0;
}

// Closed: every directed edge met as often as its reverse, so the faces
// bound a solid (counted with multiplicity) and the winding number off the
// surface is a whole number.
bool closed(const geometry::Faces& faces, Eigen::Index vertices) {
  // Each edge keyed by its two ends, the lower first, and the direction it
  // runs in kept in the lowest bit: one sort brings every edge next to its
  // reverses, and a run of one key is closed where as many of its edges run
  // up as down. An edge from a vertex to itself is its own reverse.
  std::vector<std::uint64_t> edges;
  edges.reserve(static_cast<std::size_t>(faces.rows()) * 3);
  for (Eigen::Index f = 0; f < faces.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const auto u = faces(f, k), v = faces(f, (k + 1) % 3);
      if (u < 0 || v < 0 || u >= vertices || v >= vertices) return false;
      if (u == v) continue;
      const auto low = static_cast<std::uint64_t>(std::min(u, v)), high = static_cast<std::uint64_t>(std::max(u, v));
      edges.push_back((low << 32 | high) << 1 | (u < v ? 1u : 0u));
    }
  std::sort(edges.begin(), edges.end());
  for (std::size_t at = 0; at < edges.size();) {
    const std::uint64_t key = edges[at] >> 1;
    std::size_t up = 0, of = 0;
    for (; at < edges.size() && edges[at] >> 1 == key; ++at, ++of) up += edges[at] & 1u;
    if (2 * up != of) return false;
  }
  return true;
}

}  // namespace

void RayWinding::build_grid(Grid& grid, int axis) const {
  grid.axis = axis;
  const int across[2] = {(axis + 1) % 3, (axis + 2) % 3};
  const int side = std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(faces_.size()) / 2.0))), 1, 128);
  for (int k = 0; k < 2; ++k) {
    const double extent = hi_(across[k]) - lo_(across[k]);
    grid.lo[k] = lo_(across[k]);
    grid.cells[k] = extent > 0.0 ? side : 1;
    grid.scale[k] = extent > 0.0 ? grid.cells[k] / extent : 0.0;
  }
  const auto cells = static_cast<std::size_t>(grid.cells[0]) * static_cast<std::size_t>(grid.cells[1]);
  grid.start.assign(cells + 1, 0);
  // Each face's cells: a range along each coordinate. The cell of a
  // coordinate never falls as the coordinate grows, so a point within a
  // face's grown box lies in one of them.
  const auto range = [&](const Face& f, int k) {
    return std::make_pair(grid.cell_of(k, f.lo[across[k]] - grow_), grid.cell_of(k, f.hi[across[k]] + grow_));
  };
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      for (std::size_t c = 0; c < cells; ++c) grid.start[c + 1] += grid.start[c];
      grid.faces.resize(grid.start[cells]);
    }
    std::vector<std::uint32_t> fill(grid.start.begin(), grid.start.end() - 1);
    for (std::size_t f = 0; f < faces_.size(); ++f) {
      const auto [i0, i1] = range(faces_[f], 0);
      const auto [j0, j1] = range(faces_[f], 1);
      for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j) {
          const std::size_t c = static_cast<std::size_t>(i) * static_cast<std::size_t>(grid.cells[1]) +
                                static_cast<std::size_t>(j);
          if (pass == 0)
            ++grid.start[c + 1];
          else
            grid.faces[fill[c]++] = static_cast<std::uint32_t>(f);
        }
    }
  }
}

RayWinding::RayWinding(geometry::MeshRef mesh) {
  const auto& V = mesh.vertices;
  const auto& F = mesh.faces;
  if (F.rows() == 0 || V.rows() == 0 || F.rows() >= (Eigen::Index{1} << 31) || !V.allFinite()) return;
  if (!closed(F, V.rows())) return;
  lo_ = V.colwise().minCoeff().transpose();
  hi_ = V.colwise().maxCoeff().transpose();
  const double diagonal = (hi_ - lo_).norm();
  if (!(diagonal > 0.0) || !std::isfinite(diagonal)) return;
  near_ = near_share(static_cast<double>(F.rows())) * diagonal;
  const double largest = std::max(lo_.cwiseAbs().maxCoeff(), hi_.cwiseAbs().maxCoeff());
  grow_ = near_ * (1.0 + 1e-9) + 16.0 * kEps * (largest + near_);
  faces_.resize(static_cast<std::size_t>(F.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    Face& face = faces_[static_cast<std::size_t>(f)];
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) face.corner[j][k] = V(F(f, j), k);
    for (int k = 0; k < 3; ++k) {
      face.lo[k] = std::min({face.corner[0][k], face.corner[1][k], face.corner[2][k]});
      face.hi[k] = std::max({face.corner[0][k], face.corner[1][k], face.corner[2][k]});
      face.grown_lo[k] = face.lo[k] - grow_;
      face.grown_hi[k] = face.hi[k] + grow_;
    }
    const Vec3 a(face.corner[0][0], face.corner[0][1], face.corner[0][2]);
    const Vec3 ab = Vec3(face.corner[1][0], face.corner[1][1], face.corner[1][2]) - a;
    const Vec3 ac = Vec3(face.corner[2][0], face.corner[2][1], face.corner[2][2]) - a;
    face.normal_bound = ab.cross(ac).norm() * (1.0 + 1e-12) + 16.0 * kEps * ab.lpNorm<1>() * ac.lpNorm<1>();
  }
  // Grids across y and z are read only where the faces near a point lie in
  // a plane across that axis, so they are made on first use.
  build_grid(grids_[0], 0);
  usable_ = true;
}

const RayWinding::Grid& RayWinding::grid(int axis) const {
  if (axis == 0) return grids_[0];
  // Shared by every thread that reads the same parent: made once, by
  // whichever asks first, and only read after.
  // The flag is read first: call_once itself costs a thread-local store and
  // a call on every query, far more than the check.
  std::atomic<bool>& made = made_[axis - 1];
  if (!made.load(std::memory_order_acquire))
    std::call_once(later_[axis - 1], [&] {
      build_grid(grids_[axis], axis);
      made.store(true, std::memory_order_release);
    });
  return grids_[axis];
}

std::size_t RayWinding::bytes() const {
  // The grids not made yet are counted as large as the first, so that what
  // a memo weighs on keeping it still bounds what it may come to hold.
  const std::size_t grid =
      (grids_[0].start.capacity() + grids_[0].faces.capacity()) * sizeof(std::uint32_t);
  return sizeof(*this) + faces_.capacity() * sizeof(Face) + 3 * grid;
}

// The faces the rays from a point along an axis cross, each counted by the
// side its normal turns to, and whether some face leaves that undecided.
struct RayWinding::RayCount {
  int above = 0, below = 0;
  bool undecided = false;
};

// Counts face f into `count` where a ray from p along `axis` crosses it;
// false where the face leaves it undecided (p on or too near one of its
// edges, or too near its plane for the side to be told). A face in the
// plane through p across the axis meets neither ray.
bool RayWinding::ray_crosses(const Face& f, const Vec3& p, int axis, RayCount& count) {
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  if (f.lo[axis] == p(axis) && f.hi[axis] == p(axis)) return true;
  if (p(i) < f.lo[i] || p(i) > f.hi[i] || p(j) < f.lo[j] || p(j) > f.hi[j]) return true;
  const int s0 = edge_side(f.corner[0], f.corner[1], p, i, j);
  const int s1 = edge_side(f.corner[1], f.corner[2], p, i, j);
  const int s2 = edge_side(f.corner[2], f.corner[0], p, i, j);
  if (s0 * s1 < 0 || s1 * s2 < 0 || s2 * s0 < 0) return true;  // surely beside the face
  if (s0 == 0 || s1 == 0 || s2 == 0) return false;            // on or too near an edge
  const Triple t = triple(f.corner, p);
  if (!(std::abs(t.value) > t.error)) return false;
  // The face's plane meets the line at p + (triple / normal's component)
  // along the axis, and that component's sign is the edges' side.
  if ((t.value > 0.0) == (s0 > 0))
    count.above += s0;
  else
    count.below -= s0;
  return true;
}

std::optional<bool> RayWinding::winds_inside(const Vec3& p) const {
  if (!usable_) return std::nullopt;
  for (int k = 0; k < 3; ++k)
    if (!(p(k) >= lo_(k) && p(k) <= hi_(k))) return std::nullopt;

  // The faces that may stand nearer than near_: each must lie in a plane
  // through p across some axis, the same axis for all. Most points have
  // none, and then the rays run along x, through the faces of the same cell
  // of the same grid: they are counted in the same pass (ray_crosses),
  // what would end the count only noted until the axis is known.
  std::array<std::uint32_t, 32> near;
  std::size_t near_count = 0;
  unsigned axes = 7;
  RayCount along_x;
  {
    const Grid& grid = grids_[0];
    const std::size_t c = grid.cell(p);
    for (std::uint32_t k = grid.start[c]; k < grid.start[c + 1]; ++k) {
      const Face& f = faces_[grid.faces[k]];
      if (!along_x.undecided) along_x.undecided = !ray_crosses(f, p, 0, along_x);
      if (!(p(0) >= f.grown_lo[0] && p(0) <= f.grown_hi[0] && p(1) >= f.grown_lo[1] && p(1) <= f.grown_hi[1] &&
            p(2) >= f.grown_lo[2] && p(2) <= f.grown_hi[2]))
        continue;
      unsigned in_plane = 0;
      for (int i = 0; i < 3; ++i)
        if (f.lo[i] == p(i) && f.hi[i] == p(i)) in_plane |= 1u << i;
      // Further than near_ from the face's plane, so from the face. A face
      // in a plane through p is never shown further: its corners' offsets
      // from p are exact zeros across that plane, and so is their triple
      // (or NaN, where products overflow), whatever its error.
      if (in_plane == 0) {
        const Triple t = triple(f.corner, p);
        if (std::abs(t.value) - t.error > near_ * f.normal_bound) continue;
      }
      axes &= in_plane;
      if (axes == 0 || near_count == near.size()) return std::nullopt;
      near[near_count++] = grid.faces[k];
    }
  }
  const int axis = near_count == 0 ? 0 : (axes & 1u ? 0 : (axes & 2u ? 1 : 2));

  // The near faces' terms, made as the face-by-face winding sum makes them.
  double near_sum = 0.0;
  for (std::size_t k = 0; k < near_count; ++k) {
    const Face& f = faces_[near[k]];
    const auto offset = [&](int j) -> Vec3 { return Vec3(f.corner[j][0], f.corner[j][1], f.corner[j][2]) - p; };
    const Vec3 a = offset(0), b = offset(1), c = offset(2);
    const double numerator = solid_angle_numerator(a, b, c);
    const double denominator = solid_angle_denominator(a, b, c, a.norm(), b.norm(), c.norm());
    // The point lies in the face's plane, so the numerator is a zero (or
    // NaN): the arc tangent of a signed zero is that zero, or pi with its
    // sign where the denominator is negative or -0, exactly as the library
    // gives it; a NaN denominator still goes to the library.
    if (numerator == 0.0 && !std::isnan(denominator))
      near_sum += 2.0 * std::copysign(std::signbit(denominator) ? kPi : 0.0, numerator);
    else
      near_sum += 2.0 * std::atan2(numerator, denominator);
  }

  // The winding numbers just above and just below the plane (the same where
  // no face is near): the faces each ray along the axis crosses, each
  // counted by the side its normal turns to. A face in the plane itself
  // meets neither ray.
  RayCount count;
  if (axis == 0) {
    count = along_x;
  } else {
    const Grid& grid = this->grid(axis);
    const std::size_t c = grid.cell(p);
    for (std::uint32_t k = grid.start[c]; k < grid.start[c + 1] && !count.undecided; ++k)
      count.undecided = !ray_crosses(faces_[grid.faces[k]], p, axis, count);
  }
  if (count.undecided) return std::nullopt;
  const double sum = near_sum + 2.0 * kPi * static_cast<double>(count.above + count.below);
  if (std::abs(sum) > 2.0 * kPi + kSettled) return true;
  if (std::abs(sum) < 2.0 * kPi - kSettled) return false;
  return std::nullopt;
}

}  // namespace kinemora::joints
