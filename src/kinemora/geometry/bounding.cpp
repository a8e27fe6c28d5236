// The bounding shapes' CGAL code lives in this file (the union's in mesh_union.cpp): it is slow to compile.
#include "kinemora/geometry/bounding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Min_sphere_of_points_d_traits_2.h>
#include <CGAL/Min_sphere_of_points_d_traits_3.h>
#include <CGAL/Min_sphere_of_spheres_d.h>
#include <CGAL/optimal_bounding_box.h>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/SVD>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/hull.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::geometry {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vec2 = Eigen::Vector2d;

// Fixed seed of CGAL's optimal-box search, so its answer never varies.
constexpr unsigned int kObbSeed = 0;
// Face-normal box candidates cost (unique normals x hull vertices); beyond
// this budget only the largest faces are tried, and CGAL's search joins in.
constexpr double kFaceNormalBudget = 5e5;
// Most points handed to CGAL's search, whose cost grows with the point count.
constexpr std::size_t kObbSample = 64;
// A later candidate replaces the best one only when it is smaller by more
// than this fraction, so rounding noise never decides between equal shapes.
constexpr double kTieFraction = 1e-12;
constexpr int kCylinderDirections = 400;
constexpr int kCylinderRefined = 3;

void check_points(const Points& points) {
  if (points.rows() == 0) throw BoundingShapeError("bounding shape of an empty point set");
  if (!points.allFinite()) throw BoundingShapeError("bounding shape: a point has a non-finite coordinate");
}

bool better(double candidate, double best) {
  if (!std::isfinite(best)) return candidate < best;
  return candidate < best - kTieFraction * std::abs(best);
}

// Signs a direction so that its largest-magnitude component is positive.
Vec3 canonical_direction(const Vec3& v) {
  int k = 0;
  for (int i = 1; i < 3; ++i) {
    if (std::abs(v[i]) > std::abs(v[k])) k = i;
  }
  return v[k] < 0.0 ? Vec3(-v) : v;
}

// The nearest rotation to `m`, each column canonically signed, the third
// flipped if needed so the result is right-handed.
Mat3 canonical_rotation(const Mat3& m) {
  Eigen::JacobiSVD<Mat3> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Mat3 r = svd.matrixU() * svd.matrixV().transpose();
  for (int c = 0; c < 3; ++c) r.col(c) = canonical_direction(r.col(c));
  if (r.determinant() < 0.0) r.col(2) = -r.col(2);
  return r;
}

// A deterministic right-handed frame whose third column is `axis` (unit).
Mat3 frame_around(const Vec3& axis) {
  int k = 0;  // the world axis least aligned with `axis`
  for (int i = 1; i < 3; ++i) {
    if (std::abs(axis[i]) < std::abs(axis[k])) k = i;
  }
  const Vec3 u = axis.cross(Vec3::Unit(k)).normalized();
  const Vec3 v = axis.cross(u);
  Mat3 r;
  r << u, v, axis;
  return r;
}

// Principal axes of a point set: columns in descending order of spread.
Mat3 principal_axes(const std::vector<Vec3>& pts) {
  Vec3 mean = Vec3::Zero();
  for (const auto& p : pts) mean += p;
  mean /= static_cast<double>(pts.size());
  Mat3 cov = Mat3::Zero();
  for (const auto& p : pts) cov.noalias() += (p - mean) * (p - mean).transpose();
  Eigen::SelfAdjointEigenSolver<Mat3> eig(cov);
  Mat3 axes;
  axes << eig.eigenvectors().col(2), eig.eigenvectors().col(1), eig.eigenvectors().col(0);
  return axes;
}

// The extreme points of a point set, and how many dimensions it spans.
struct Extremes {
  std::vector<Vec3> points;
  int dimension = 0;
  Mat3 axes = Mat3::Identity();  // principal axes of the input (dimension < 3)
  TriMesh hull;                  // the convex hull when dimension == 3
};

Extremes extremes_of(const Points& input) {
  check_points(input);
  Extremes e;
  const HullResult hull = convex_hull(input);
  if (hull.ok()) {
    e.dimension = 3;
    e.hull = hull.mesh;
    e.points.reserve(static_cast<std::size_t>(hull.mesh.num_vertices()));
    for (Eigen::Index i = 0; i < hull.mesh.vertices.rows(); ++i) e.points.emplace_back(hull.mesh.vertices.row(i));
    return e;
  }
  std::vector<Vec3> all;
  all.reserve(static_cast<std::size_t>(input.rows()));
  for (Eigen::Index i = 0; i < input.rows(); ++i) all.emplace_back(input.row(i));
  e.dimension = std::min(spanned_dimension(input), 2);
  if (hull.status == HullStatus::degenerate && spanned_dimension(input) == 3) {
    // Qhull failed on a set with volume: keep every point, exact if slow.
    e.dimension = 3;
    e.points = std::move(all);
    e.axes = principal_axes(e.points);
    return e;
  }
  e.axes = principal_axes(all);
  if (e.dimension == 0) {
    e.points = {all.front()};
  } else if (e.dimension == 1) {
    const Vec3 a = e.axes.col(0);
    auto by = [&](const Vec3& p, const Vec3& q) { return p.dot(a) < q.dot(a); };
    e.points = {*std::min_element(all.begin(), all.end(), by), *std::max_element(all.begin(), all.end(), by)};
  } else {
    std::vector<Vec2> flat;
    flat.reserve(all.size());
    for (const auto& p : all) flat.emplace_back(p.dot(e.axes.col(0)), p.dot(e.axes.col(1)));
    for (int i : hull_2d(flat)) e.points.push_back(all[static_cast<std::size_t>(i)]);
  }
  return e;
}

// ---- boxes ---------------------------------------------------------------

// The box with the given axes (columns of `axes`, orthonormal) around `pts`.
OrientedBox box_along(const std::vector<Vec3>& pts, const Mat3& axes) {
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  for (const auto& p : pts) {
    const Vec3 q = axes.transpose() * p;
    lo = lo.cwiseMin(q);
    hi = hi.cwiseMax(q);
  }
  OrientedBox box;
  box.rotation = axes;
  box.extents = hi - lo;
  box.center = axes * (0.5 * (lo + hi));
  return box;
}

// Smallest-area enclosing rectangle of 2D points by rotating calipers: one
// side of it lies along an edge of their convex hull. Returns the direction
// of that side (unit), or nothing when the hull has no area.
bool min_area_direction(const std::vector<Vec2>& pts, Vec2& direction) {
  const std::vector<int> idx = hull_2d(pts);
  const std::size_t n = idx.size();
  if (n < 3) return false;
  auto at = [&](std::size_t i) -> const Vec2& { return pts[static_cast<std::size_t>(idx[i % n])]; };
  double best = std::numeric_limits<double>::infinity();
  std::size_t j = 0, k = 0, m = 0;  // farthest along e, farthest along the inward normal, least along e
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 e = (at(i + 1) - at(i)).normalized();
    const Vec2 inward(-e.y(), e.x());  // counter-clockwise hull: the interior is on the left
    if (i == 0) {
      for (std::size_t t = 1; t < n; ++t) {
        if (at(t).dot(e) > at(j).dot(e)) j = t;
        if (at(t).dot(inward) > at(k).dot(inward)) k = t;
        if (at(t).dot(e) < at(m).dot(e)) m = t;
      }
    } else {
      for (std::size_t s = 0; s < n && at(j + 1).dot(e) > at(j).dot(e); ++s) j = (j + 1) % n;
      for (std::size_t s = 0; s < n && at(k + 1).dot(inward) > at(k).dot(inward); ++s) k = (k + 1) % n;
      for (std::size_t s = 0; s < n && at(m + 1).dot(e) < at(m).dot(e); ++s) m = (m + 1) % n;
    }
    const double area = (at(j).dot(e) - at(m).dot(e)) * (at(k).dot(inward) - at(i).dot(inward));
    if (better(area, best)) {
      best = area;
      direction = e;
    }
  }
  return true;
}

// Unique unit normals of the hull's faces, each canonically signed (a
// direction and its opposite count once), largest total face area first
// (ties in lexicographic order).
std::vector<Vec3> unique_face_normals(const TriMesh& hull) {
  struct Normal {
    Vec3 n;
    double area;
  };
  std::vector<Normal> normals;
  for (Eigen::Index f = 0; f < hull.faces.rows(); ++f) {
    const Vec3 a = hull.vertices.row(hull.faces(f, 0));
    const Vec3 n =
        (Vec3(hull.vertices.row(hull.faces(f, 1))) - a).cross(Vec3(hull.vertices.row(hull.faces(f, 2))) - a);
    const double len = n.norm();
    if (len > 0.0 && std::isfinite(len)) normals.push_back({canonical_direction(n / len), 0.5 * len});
  }
  auto lexicographic = [](const Vec3& p, const Vec3& q) {
    return std::lexicographical_compare(p.data(), p.data() + 3, q.data(), q.data() + 3);
  };
  std::sort(normals.begin(), normals.end(), [&](const Normal& p, const Normal& q) { return lexicographic(p.n, q.n); });
  std::vector<Normal> unique;
  for (const auto& n : normals) {
    if (unique.empty() || (n.n - unique.back().n).norm() > 1e-9) {
      unique.push_back(n);
    } else {
      unique.back().area += n.area;
    }
  }
  std::stable_sort(unique.begin(), unique.end(), [](const Normal& p, const Normal& q) { return p.area > q.area; });
  std::vector<Vec3> out;
  out.reserve(unique.size());
  for (const auto& n : unique) out.push_back(n.n);
  return out;
}

// CGAL's optimal-box search (an evolutionary optimiser) with a fixed seed.
Mat3 cgal_box_axes(const std::vector<Vec3>& pts) {
  std::vector<Kernel::Point_3> cgal_points;
  cgal_points.reserve(pts.size());
  for (const auto& p : pts) cgal_points.emplace_back(p.x(), p.y(), p.z());
  Kernel::Aff_transformation_3 to_box;
  CGAL::oriented_bounding_box(cgal_points, to_box,
                              CGAL::parameters::use_convex_hull(false).random_seed(kObbSeed));
  // to_box maps input points into the box frame: its rows are the box axes.
  Mat3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(j, i) = CGAL::to_double(to_box.m(i, j));
  }
  return r;
}

OrientedBox finish_box(const std::vector<Vec3>& pts, const Mat3& axes) {
  return box_along(pts, canonical_rotation(axes));
}

// The hull vertices that can bound the hull's shadow across a direction: a
// vertex all of whose faces turn towards the direction (or all away from
// it) by more than a sliver's tilt projects inside the shadow, on no edge of
// it, so the rectangle around the shadow is found from the others alone.
// A vertex on a face standing (nearly) edge-on, or one no face holds, is
// kept. Built once per hull; `outline` is read for each direction.
class HullOutline {
 public:
  explicit HullOutline(const TriMesh& hull) : vertices_(static_cast<std::size_t>(hull.vertices.rows())) {
    const auto faces = static_cast<std::size_t>(hull.faces.rows());
    normals_.reserve(faces);
    for (std::size_t f = 0; f < faces; ++f) {
      const auto row = static_cast<Eigen::Index>(f);
      const Vec3 a = hull.vertices.row(hull.faces(row, 0));
      const Vec3 n =
          (Vec3(hull.vertices.row(hull.faces(row, 1))) - a).cross(Vec3(hull.vertices.row(hull.faces(row, 2))) - a);
      const double len = n.norm();
      // A face with no direction of its own keeps its corners.
      normals_.push_back(len > 0.0 && std::isfinite(len) ? Vec3(n / len) : Vec3::Zero());
    }
    start_.assign(vertices_ + 1, 0);
    for (std::size_t f = 0; f < faces; ++f)
      for (int k = 0; k < 3; ++k) ++start_[static_cast<std::size_t>(hull.faces(static_cast<Eigen::Index>(f), k)) + 1];
    for (std::size_t v = 0; v < vertices_; ++v) start_[v + 1] += start_[v];
    ring_.resize(start_.back());
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t f = 0; f < faces; ++f)
      for (int k = 0; k < 3; ++k) ring_[fill[static_cast<std::size_t>(hull.faces(static_cast<Eigen::Index>(f), k))]++] = f;
  }

  // Indices of the vertices kept for `direction` (unit), ascending.
  std::vector<std::size_t> outline(const Vec3& direction) const {
    std::vector<signed char> side(normals_.size());
    for (std::size_t f = 0; f < normals_.size(); ++f) {
      const double c = normals_[f].dot(direction);
      side[f] = static_cast<signed char>(c > kEdgeOn ? 1 : c < -kEdgeOn ? -1 : 0);
    }
    std::vector<std::size_t> kept;
    for (std::size_t v = 0; v < vertices_; ++v) {
      bool towards = false, away = false, edge_on = start_[v] == start_[v + 1];
      for (std::size_t r = start_[v]; r < start_[v + 1] && !edge_on; ++r) {
        const signed char s = side[ring_[r]];
        towards = towards || s > 0;
        away = away || s < 0;
        edge_on = s == 0 || (towards && away);
      }
      if (edge_on) kept.push_back(v);
    }
    return kept;
  }

 private:
  // The cosine under which a face counts as edge-on: a tilt of a ten-
  // thousandth of a degree, far above the rounding of a unit normal.
  static constexpr double kEdgeOn = 2e-6;
  std::size_t vertices_;
  std::vector<Vec3> normals_;
  std::vector<std::size_t> start_, ring_;  // the faces around each vertex
};

// The axes of the best box with one axis along `normal` (unit): its other
// two along the smallest rectangle of the points projected across it, the
// points `kept` alone when given (they hold the rectangle's every corner).
std::optional<Mat3> axes_with_normal(const std::vector<Vec3>& pts, const Vec3& normal,
                                     const std::vector<std::size_t>* kept) {
  const Mat3 f = frame_around(normal);
  std::vector<Vec2> flat;
  if (kept) {
    flat.reserve(kept->size());
    for (std::size_t i : *kept) flat.emplace_back(pts[i].dot(f.col(0)), pts[i].dot(f.col(1)));
  } else {
    flat.reserve(pts.size());
    for (const auto& p : pts) flat.emplace_back(p.dot(f.col(0)), p.dot(f.col(1)));
  }
  Vec2 d;
  if (!min_area_direction(flat, d)) return std::nullopt;
  Mat3 axes;
  const Vec3 a = d.x() * f.col(0) + d.y() * f.col(1);
  axes << a, normal.cross(a), normal;
  return axes;
}

OrientedBox obb_of(const Extremes& e) {
  const auto& pts = e.points;
  if (e.dimension == 0) {
    OrientedBox box;
    box.center = pts.front();
    return box;
  }
  if (e.dimension == 1) {
    // The line's direction is the box's third axis.
    OrientedBox box = finish_box(pts, frame_around(e.axes.col(0)));
    for (int c = 0; c < 3; ++c) {
      if (std::abs(box.rotation.col(c).dot(e.axes.col(0))) < 0.5) box.extents[c] = 0.0;
    }
    return box;
  }
  if (e.dimension == 2) {
    const Vec3 normal = e.axes.col(2);
    OrientedBox box = finish_box(pts, axes_with_normal(pts, normal, nullptr).value_or(e.axes));
    for (int c = 0; c < 3; ++c) {
      if (std::abs(box.rotation.col(c).dot(normal)) > 0.5) box.extents[c] = 0.0;
    }
    return box;
  }

  // Boxes with a side flush against a hull face: every face direction when
  // the hull is small, else the directions of the largest faces, and then
  // CGAL's global search as well, run on an even subsample of the hull
  // vertices (its rotation is then measured against all of them).
  std::vector<Vec3> normals = unique_face_normals(e.hull);
  const auto affordable = static_cast<std::size_t>(kFaceNormalBudget / static_cast<double>(pts.size()));
  const bool every_face = normals.size() <= affordable;
  if (!every_face) normals.resize(std::max<std::size_t>(affordable, 8));
  const HullOutline outline(e.hull);
  // The face directions are tried on the threads allowed, each into its own
  // slot, and kept in their order: the box is the same for any thread count.
  std::vector<std::optional<OrientedBox>> flush(normals.size());
  parallel_for_index(normals.size(), [&](std::size_t i) {
    const std::vector<std::size_t> kept = outline.outline(normals[i]);
    if (const auto axes = axes_with_normal(pts, normals[i], &kept)) flush[i] = finish_box(pts, *axes);
  });
  std::vector<OrientedBox> boxes;
  boxes.reserve(normals.size() + 3);
  for (auto& box : flush)
    if (box) boxes.push_back(*box);
  if (!every_face) {
    const std::size_t stride = (pts.size() + kObbSample - 1) / kObbSample;
    std::vector<Vec3> sample;
    for (std::size_t i = 0; i < pts.size(); i += stride) sample.push_back(pts[i]);
    if (sample.size() > 3) boxes.push_back(finish_box(pts, cgal_box_axes(sample)));
  }
  boxes.push_back(finish_box(pts, principal_axes(pts)));
  boxes.push_back(finish_box(pts, Mat3::Identity()));

  OrientedBox best;
  double best_volume = std::numeric_limits<double>::infinity();
  for (const auto& box : boxes) {
    if (better(box.volume(), best_volume)) {
      best = box;
      best_volume = box.volume();
    }
  }
  return best;
}

// ---- spheres and circles ---------------------------------------------------

BoundingSphere sphere_of(const std::vector<Vec3>& pts) {
  using Traits = CGAL::Min_sphere_of_points_d_traits_3<Kernel, double, CGAL::Tag_true>;
  std::vector<Kernel::Point_3> cgal_points;
  cgal_points.reserve(pts.size());
  for (const auto& p : pts) cgal_points.emplace_back(p.x(), p.y(), p.z());
  CGAL::Min_sphere_of_spheres_d<Traits> ms(cgal_points.begin(), cgal_points.end());
  BoundingSphere s;
  auto c = ms.center_cartesian_begin();
  for (int k = 0; k < 3; ++k, ++c) s.center[k] = *c;
  // The radius is measured again so that every point is inside in double
  // arithmetic, whatever rounding the solver did.
  for (const auto& p : pts) s.radius = std::max(s.radius, (p - s.center).norm());
  return s;
}

struct Circle {
  Vec2 center = Vec2::Zero();
  double radius = 0.0;
};

Circle circle_of(const std::vector<Vec2>& pts) {
  using Traits = CGAL::Min_sphere_of_points_d_traits_2<Kernel, double, CGAL::Tag_true>;
  std::vector<Kernel::Point_2> cgal_points;
  cgal_points.reserve(pts.size());
  for (const auto& p : pts) cgal_points.emplace_back(p.x(), p.y());
  CGAL::Min_sphere_of_spheres_d<Traits> ms(cgal_points.begin(), cgal_points.end());
  Circle c;
  auto it = ms.center_cartesian_begin();
  c.center.x() = *it;
  ++it;
  c.center.y() = *it;
  for (const auto& p : pts) c.radius = std::max(c.radius, (p - c.center).norm());
  return c;
}

// ---- cylinders -------------------------------------------------------------

// The points as a cylinder along one axis sees them: across the axis in its
// frame, and their span along it.
struct AxisView {
  Vec3 axis;
  Mat3 frame;
  std::vector<Vec2> flat;
  double lo = 0.0, hi = 0.0;
};

AxisView view_along(const std::vector<Vec3>& pts, const Vec3& axis_in) {
  AxisView v;
  v.axis = canonical_direction(axis_in.normalized());
  v.frame = frame_around(v.axis);
  v.flat.reserve(pts.size());
  v.lo = std::numeric_limits<double>::infinity();
  v.hi = -v.lo;
  for (const auto& p : pts) {
    v.flat.emplace_back(p.dot(v.frame.col(0)), p.dot(v.frame.col(1)));
    const double t = p.dot(v.axis);
    v.lo = std::min(v.lo, t);
    v.hi = std::max(v.hi, t);
  }
  return v;
}

BoundingCylinder cylinder_seen(const AxisView& v) {
  const Circle c = circle_of(v.flat);
  BoundingCylinder cyl;
  cyl.axis = v.axis;
  cyl.rotation = v.frame;
  cyl.radius = c.radius;
  cyl.height = v.hi - v.lo;
  cyl.center = c.center.x() * v.frame.col(0) + c.center.y() * v.frame.col(1) + 0.5 * (v.lo + v.hi) * v.axis;
  return cyl;
}

BoundingCylinder cylinder_along(const std::vector<Vec3>& pts, const Vec3& axis) {
  return cylinder_seen(view_along(pts, axis));
}

// Below this many points every pair is measured for the least radius; above
// it, the pairs of the points extreme across the axis.
constexpr std::size_t kEveryPairPoints = 64;

// A volume no larger than the one cylinder_seen gives for `v`, as
// BoundingCylinder::volume computes it, found without the enclosing circle.
// Any circle holding two points has a radius of at least half their
// distance, whatever its centre; circle_of measures its radius from its
// centre to the farthest point, and that measure and the distance below are
// each within a few roundings of the true ones, far inside the margin taken
// off. The height is the one the cylinder gets, and the rounded products
// are monotone, so the volume is no larger either.
double least_volume(const AxisView& v) {
  const auto& flat = v.flat;
  const auto gap_sq = [&](std::size_t a, std::size_t b) { return (flat[a] - flat[b]).squaredNorm(); };
  double widest_sq = 0.0;
  if (flat.size() <= kEveryPairPoints) {
    for (std::size_t a = 0; a < flat.size(); ++a)
      for (std::size_t b = a + 1; b < flat.size(); ++b) widest_sq = std::max(widest_sq, gap_sq(a, b));
  } else {
    std::array<std::size_t, 4> far{0, 0, 0, 0};  // least and most x, least and most y
    for (std::size_t k = 1; k < flat.size(); ++k) {
      if (flat[k].x() < flat[far[0]].x()) far[0] = k;
      if (flat[k].x() > flat[far[1]].x()) far[1] = k;
      if (flat[k].y() < flat[far[2]].y()) far[2] = k;
      if (flat[k].y() > flat[far[3]].y()) far[3] = k;
    }
    for (std::size_t a = 0; a < far.size(); ++a)
      for (std::size_t b = a + 1; b < far.size(); ++b) widest_sq = std::max(widest_sq, gap_sq(far[a], far[b]));
  }
  constexpr double kMargin = 1.0 - 1e-13;
  const double radius = 0.5 * std::sqrt(widest_sq) * kMargin;
  return std::numbers::pi * radius * radius * (v.hi - v.lo);
}

// Local search around `start`: tilts the axis by a shrinking angle toward
// four directions and keeps any strict improvement. A tilt whose least
// volume already misses the improvement is not measured (unless
// `every_tilt`): it could not have been kept.
BoundingCylinder refine_cylinder(const std::vector<Vec3>& pts, BoundingCylinder best, bool every_tilt) {
  double step = 0.05;  // radians, about half the spacing of the direction set
  for (int iteration = 0; iteration < 400 && step > 1e-7; ++iteration) {
    const Mat3 f = frame_around(best.axis);
    bool improved = false;
    BoundingCylinder next = best;
    for (const Vec3& t : {Vec3(f.col(0)), Vec3(-f.col(0)), Vec3(f.col(1)), Vec3(-f.col(1))}) {
      const AxisView view = view_along(pts, std::cos(step) * best.axis + std::sin(step) * t);
      if (!every_tilt && std::isfinite(next.volume())) {
        const double least = least_volume(view);
        if (std::isfinite(least) && !better(least, next.volume())) continue;
      }
      const BoundingCylinder cyl = cylinder_seen(view);
      if (better(cyl.volume(), next.volume())) {
        next = cyl;
        improved = true;
      }
    }
    if (improved) {
      best = next;
    } else {
      step *= 0.5;
    }
  }
  return best;
}

OrientedBox remembered_box(const Points& points, const Extremes* known);

// The axes a cylinder of a solid point set is tried along: the box's axes,
// the principal axes, the world axes and a fixed, even spread of directions
// over the half sphere (Fibonacci set).
std::vector<Vec3> cylinder_axes(const Points& points, const Extremes& e) {
  std::vector<Vec3> axes;
  const OrientedBox box = remembered_box(points, &e);
  for (int c = 0; c < 3; ++c) axes.push_back(box.rotation.col(c));
  const Mat3 principal = principal_axes(e.points);
  for (int c = 0; c < 3; ++c) axes.push_back(principal.col(c));
  for (int c = 0; c < 3; ++c) axes.push_back(Vec3::Unit(c));
  for (const Vec3& d : half_sphere(kCylinderDirections)) axes.push_back(d);
  return axes;
}

// The refinement's starts, as the whole search takes them: the cylinders of
// the `count` least volumes along `axes`, least first, ties in the axes'
// order. Every axis is measured.
std::vector<BoundingCylinder> every_start(const std::vector<Vec3>& pts, const std::vector<Vec3>& axes,
                                          std::size_t count) {
  std::vector<BoundingCylinder> tried;
  tried.reserve(axes.size());
  for (const auto& a : axes) tried.push_back(cylinder_along(pts, a));
  std::vector<std::size_t> order(tried.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tried[a].volume() < tried[b].volume(); });
  std::vector<BoundingCylinder> starts;
  for (std::size_t i = 0; i < std::min(count, order.size()); ++i) starts.push_back(tried[order[i]]);
  return starts;
}

// The same starts, measuring only the axes that could be among them: the
// axes are taken by their least volume, and once `count` are measured, an
// axis whose least volume exceeds the count-th measured volume lies beyond
// it (its own volume is no less), as does every axis after it. The first
// `count` in (volume, order) are those of the stable sort over every axis.
// A volume that is not a number leaves the order to the whole search.
std::vector<BoundingCylinder> least_starts(const std::vector<Vec3>& pts, const std::vector<Vec3>& axes,
                                           std::size_t count) {
  std::vector<double> least(axes.size());
  for (std::size_t i = 0; i < axes.size(); ++i) {
    least[i] = least_volume(view_along(pts, axes[i]));
    if (std::isnan(least[i])) return every_start(pts, axes, count);
  }
  std::vector<std::size_t> by_least(axes.size());
  for (std::size_t i = 0; i < by_least.size(); ++i) by_least[i] = i;
  std::stable_sort(by_least.begin(), by_least.end(), [&](std::size_t a, std::size_t b) { return least[a] < least[b]; });
  struct Measured {
    std::size_t axis;
    BoundingCylinder cyl;
  };
  std::vector<Measured> kept;  // the least `count` measured, in (volume, axis) order
  for (const std::size_t i : by_least) {
    if (kept.size() == count && least[i] > kept.back().cyl.volume()) break;
    Measured m{i, cylinder_along(pts, axes[i])};
    const double volume = m.cyl.volume();
    if (std::isnan(volume)) return every_start(pts, axes, count);
    const auto at = std::find_if(kept.begin(), kept.end(), [&](const Measured& k) {
      return volume < k.cyl.volume() || (!(k.cyl.volume() < volume) && i < k.axis);
    });
    if (at == kept.end() && kept.size() == count) continue;
    kept.insert(at, std::move(m));
    if (kept.size() > count) kept.pop_back();
  }
  std::vector<BoundingCylinder> starts;
  starts.reserve(kept.size());
  for (auto& k : kept) starts.push_back(k.cyl);
  return starts;
}

// `e`: the extreme points of `points`. `every_axis`: measure every tried
// axis, as the search did before it skipped the ones that cannot count.
BoundingCylinder cylinder_of(const Points& points, const Extremes& e, bool every_axis = false) {
  const auto& pts = e.points;
  if (e.dimension == 0) {
    BoundingCylinder cyl;
    cyl.center = pts.front();
    return cyl;
  }
  // A line: the thinnest cylinder runs along it. A flat set: the axis across
  // the plane gives zero height and zero volume.
  if (e.dimension == 1) {
    BoundingCylinder cyl = cylinder_along(pts, e.axes.col(0));
    cyl.radius = 0.0;
    return cyl;
  }
  if (e.dimension == 2) {
    BoundingCylinder cyl = cylinder_along(pts, e.axes.col(2));
    cyl.height = 0.0;
    return cyl;
  }

  const std::vector<Vec3> axes = cylinder_axes(points, e);
  const std::size_t count = std::min<std::size_t>(kCylinderRefined, axes.size());
  const std::vector<BoundingCylinder> starts =
      every_axis ? every_start(pts, axes, count) : least_starts(pts, axes, count);
  BoundingCylinder best = starts.front();
  for (const auto& start : starts) {
    const BoundingCylinder cyl = refine_cylinder(pts, start, every_axis);
    if (better(cyl.volume(), best.volume())) best = cyl;
  }
  return best;
}

Eigen::Matrix4d placement(const Mat3& rotation, const Vec3& center) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topLeftCorner<3, 3>() = rotation;
  t.topRightCorner<3, 1>() = center;
  return t;
}

// The same part's points are boxed by several passes (the catalogue's
// sizes, the root choice, the knuckle tests' own frame, the collision box
// and cylinder): boxes of larger point sets are remembered by the content
// digest of the point bytes. A box depends on the points alone (the global
// search has a fixed seed, the face directions are kept in their order
// whatever the threads), so a remembered box is the one a fresh search
// gives. An entry is about two hundred bytes.
using BoxMemo = BoundedCache<ContentDigest, OrientedBox, ContentDigestHash>;
constexpr Eigen::Index kBoxMemoMinPoints = 256;
constexpr std::size_t kBoxMemoCapacity = 4096;

BoxMemo& box_memo() {
  static BoxMemo memo(kBoxMemoCapacity);
  return memo;
}

// The oriented box of `points`; `known`: their extreme points, when at hand.
OrientedBox remembered_box(const Points& points, const Extremes* known) {
  const auto measure = [&] { return known ? obb_of(*known) : obb_of(extremes_of(points)); };
  if (points.rows() < kBoxMemoMinPoints) return measure();
  const ContentDigest key = array_content_digest(points);
  return box_memo().get_or_compute(key, measure);
}

}  // namespace

std::vector<int> hull_2d(const std::vector<Vec2>& pts) {
  // Sorted with their coordinates beside them rather than through the
  // indices (the comparisons then read no scattered memory); std::sort makes
  // the same moves for the same comparisons whatever it moves, so points
  // that compare equal end in the same order as when indices were sorted.
  struct Keyed {
    double x, y;
    int index;
  };
  std::vector<Keyed> keyed(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) keyed[i] = {pts[i].x(), pts[i].y(), static_cast<int>(i)};
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  keyed.erase(std::unique(keyed.begin(), keyed.end(),
                          [](const Keyed& a, const Keyed& b) { return a.x == b.x && a.y == b.y; }),
              keyed.end());
  std::vector<int> order(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].index;
  if (order.size() < 3) return order;
  auto cross = [&](int o, int a, int b) {
    return (pts[a].x() - pts[o].x()) * (pts[b].y() - pts[o].y()) -
           (pts[a].y() - pts[o].y()) * (pts[b].x() - pts[o].x());
  };
  std::vector<int> h(2 * order.size());
  std::size_t k = 0;
  for (int i : order) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], i) <= 0.0) --k;
    h[k++] = i;
  }
  for (std::size_t j = order.size() - 1, t = k + 1; j-- > 0;) {
    const int i = order[j];
    while (k >= t && cross(h[k - 2], h[k - 1], i) <= 0.0) --k;
    h[k++] = i;
  }
  h.resize(k - 1);
  return h;
}

Eigen::Matrix4d OrientedBox::transform() const { return placement(rotation, center); }

double BoundingSphere::volume() const { return 4.0 / 3.0 * std::numbers::pi * radius * radius * radius; }

double BoundingCylinder::volume() const { return std::numbers::pi * radius * radius * height; }

Eigen::Matrix4d BoundingCylinder::transform() const { return placement(rotation, center); }

OrientedBox oriented_bounding_box(const Points& points) { return remembered_box(points, nullptr); }
OrientedBox oriented_bounding_box(MeshRef mesh) { return oriented_bounding_box(mesh.vertices); }

BoundingSphere minimum_bounding_sphere(const Points& points) { return sphere_of(extremes_of(points).points); }
BoundingSphere minimum_bounding_sphere(MeshRef mesh) { return minimum_bounding_sphere(mesh.vertices); }

BoundingCylinder minimum_bounding_cylinder(const Points& points) { return cylinder_of(points, extremes_of(points)); }
BoundingCylinder minimum_bounding_cylinder(MeshRef mesh) { return minimum_bounding_cylinder(mesh.vertices); }

struct PointExtremes::Found {
  Extremes e;
};

PointExtremes::PointExtremes(const Points& points) : found_(std::make_unique<Found>(Found{extremes_of(points)})) {}
PointExtremes::~PointExtremes() = default;
PointExtremes::PointExtremes(PointExtremes&&) noexcept = default;
PointExtremes& PointExtremes::operator=(PointExtremes&&) noexcept = default;

OrientedBox oriented_bounding_box(const Points& points, const PointExtremes& extremes) {
  return remembered_box(points, &extremes.found_->e);
}

BoundingSphere minimum_bounding_sphere(const PointExtremes& extremes) { return sphere_of(extremes.found_->e.points); }

BoundingCylinder minimum_bounding_cylinder(const Points& points, const PointExtremes& extremes) {
  return cylinder_of(points, extremes.found_->e);
}

BoundingCylinder cylinder_measuring_every_axis(const Points& points) {
  return cylinder_of(points, extremes_of(points), true);
}

}  // namespace kinemora::geometry
