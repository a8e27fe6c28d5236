/*
 * Finds the region where two meshes meet in axes tied to one of them, and accepts a round contact
 * when the regions from both sides agree on its axis. surface_frame takes the axes from the area
 * moments of the triangles, or from a smallest rectangle where two moments nearly match.
 * framed_region boxes both meshes in those axes and overlaps the boxes. agreed_contact runs the
 * caller's test on such regions; a missing region reaches the test as an empty optional, which it
 * must accept.
 */
#include "kinemora/joints/contact_region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "kinemora/geometry/bounding.hpp"
#include "kinemora/geometry/direction.hpp"

namespace kinemora::joints {

using geometry::Mat3;
using geometry::MeshRef;
using geometry::Vec3;
using Vec2 = Eigen::Vector2d;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Rectangles within this share of the smallest hold a part equally.
constexpr double kEqualRectangleShare = 1e-3;

// Starts inside out, so the first vertex sets both corners. Without vertices it stays so, which is
// why framed_region turns empty meshes away first.
struct Box {
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = Vec3::Constant(-std::numeric_limits<double>::infinity());
};

Box framed_box(MeshRef mesh, const Mat3& to_frame) {
  Box b;
  for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) {
    const Vec3 q = to_frame * mesh.vertices.row(i).transpose();
    b.lo = b.lo.cwiseMin(q);
    b.hi = b.hi.cwiseMax(q);
  }
  return b;
}

// The vertices of a mesh seen along a plane's axes e1, e2: their hull.
std::vector<Vec2> flat_hull(MeshRef mesh, const Vec3& e1, const Vec3& e2) {
  std::vector<Vec2> flat;
  flat.reserve(static_cast<std::size_t>(mesh.vertices.rows()));
  for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) {
    const Vec3 p = mesh.vertices.row(i).transpose();
    flat.emplace_back(p.dot(e1), p.dot(e2));
  }
  std::vector<Vec2> hull;
  // The order of the hull is kept, since least_rectangle takes neighbours in this list as the ends
  // of an edge.
  for (const int i : geometry::hull_2d(flat)) hull.push_back(flat[static_cast<std::size_t>(i)]);
  return hull;
}

// The area of the rectangle along u (unit) and across it holding `hull`.
double rectangle_area(const std::vector<Vec2>& hull, const Vec2& u) {
  const Vec2 v(-u.y(), u.x());
  double ulo = std::numeric_limits<double>::infinity(), uhi = -ulo, vlo = ulo, vhi = -ulo;
  for (const Vec2& p : hull) {
    ulo = std::min(ulo, p.dot(u));
    uhi = std::max(uhi, p.dot(u));
    vlo = std::min(vlo, p.dot(v));
    vhi = std::max(vhi, p.dot(v));
  }
  return (uhi - ulo) * (vhi - vlo);
}

// Directions across `normal` (unit) along the sides of the smallest
// rectangle holding the part's vertices seen along it (a side of it lies
// along an edge of their hull); of sides that hold it equally (a round
// part), the one whose rectangle holding the other part's vertices is the
// smallest.
std::pair<Vec3, Vec3> least_rectangle(MeshRef part, MeshRef other, const Vec3& normal) {
  const Vec3 e1 = normal.unitOrthogonal(), e2 = normal.cross(e1);
  const std::vector<Vec2> own = flat_hull(part, e1, e2), theirs = flat_hull(other, e1, e2);
  std::vector<std::pair<double, Vec2>> sides;
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < own.size(); ++i) {
    const Vec2 edge = own[(i + 1) % own.size()] - own[i];
    const double length = edge.norm();
    // A hull of one point has no edge with a length, which leaves the default direction e1.
    if (!(length > 0.0)) continue;
    const Vec2 u = edge / length;
    sides.emplace_back(rectangle_area(own, u), u);
    least = std::min(least, sides.back().first);
  }
  Vec2 along(1.0, 0.0);
  double best = std::numeric_limits<double>::infinity();
  for (const auto& [area, u] : sides) {
    // A least area of 4 admits sides up to 4.004, so rounding does not choose among nearly equal
    // sides.
    if (!(area <= least * (1.0 + kEqualRectangleShare))) continue;
    const double other_area = theirs.empty() ? 0.0 : rectangle_area(theirs, u);
    // A later side must be smaller by more than rounding, so ties stay with the earlier one.
    if (other_area < best * (1.0 - 1e-9)) {
      best = other_area;
      along = u;
    }
  }
  const Vec3 u = along.x() * e1 + along.y() * e2;
  return {u, normal.cross(u)};
}

}  // namespace

Mat3 surface_frame(MeshRef mesh, MeshRef other) {
  double area = 0.0;
  Vec3 first = Vec3::Zero();
  Mat3 second = Mat3::Zero();
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const double w = 0.5 * (b - a).cross(c - a).norm();
    // The negated test also skips a NaN area, which would spoil the sums.
    if (!(w > 0.0) || !std::isfinite(w)) continue;
    const Vec3 mid = (a + b + c) / 3.0;
    area += w;
    first += w * mid;
    // The exact integral over the triangle. For one coordinate with corners 0, 0, 1 and unit area,
    // the squares sum to 1, 9 times the squared middle (1/3) is 1, and 2 / 12 gives 1/6.
    second += w / 12.0 * (a * a.transpose() + b * b.transpose() + c * c.transpose() + 9.0 * mid * mid.transpose());
  }
  if (!(area > 0.0) || !std::isfinite(area)) return Mat3::Identity();
  const Vec3 centre = first / area;
  // Subtracting the centre's product makes the moments independent of where the mesh lies. The
  // solver lists eigenvalues in ascending order, which the low and high tests below rely on.
  const Eigen::SelfAdjointEigenSolver<Mat3> solver(second / area - centre * centre.transpose());
  if (solver.info() != Eigen::Success || !solver.eigenvectors().allFinite()) return Mat3::Identity();
  Mat3 axes = solver.eigenvectors();
  const Vec3 m = solver.eigenvalues();
  // Spreads of 0.96 and 1.00 count as equal, as 0.04 is within 0.05 of the larger; 0.94 and 1.00
  // do not.
  const auto equal = [](double lo, double hi) { return hi - lo <= kEqualSpreadShare * hi; };
  // Two equal spreads leave the axes of their plane to rounding: there the
  // pair's smallest rectangle seen along the third axis gives them.
  const bool low = equal(m(0), m(1)), high = equal(m(1), m(2));
  // Exactly one near-equal pair leaves a distinct third axis to look along. Otherwise the solver's
  // axes stand.
  if (low != high) {
    const int lone = low ? 2 : 0;
    const Vec3 n = axes.col(lone).normalized();
    const auto [u, v] = least_rectangle(mesh, other, n);
    axes.col(low ? 0 : 1) = u;
    axes.col(low ? 1 : 2) = v;
  }
  Mat3 rows;
  for (int i = 0; i < 3; ++i) rows.row(i) = geometry::canonical_sign(Vec3(axes.col(i))).transpose();
  return rows;
}

bool FramedRegion::meets(const Vec3& a, const Vec3& b, const Vec3& c, double grow) const {
  return meets_framed(to_frame * a, to_frame * b, to_frame * c, grow);
}

std::vector<Vec3> FramedRegion::framed_vertices(MeshRef mesh) const {
  std::vector<Vec3> out;
  out.reserve(static_cast<std::size_t>(mesh.vertices.rows()));
  for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) out.push_back(to_frame * Vec3(mesh.vertices.row(i).transpose()));
  return out;
}

// Compares boxes, so a triangle can pass although it misses the region itself; touching counts as
// meeting.
bool FramedRegion::meets_framed(const Vec3& qa, const Vec3& qb, const Vec3& qc, double grow) const {
  const Vec3 tlo = qa.cwiseMin(qb).cwiseMin(qc), thi = qa.cwiseMax(qb).cwiseMax(qc);
  return (tlo.array() <= hi.array() + grow).all() && (lo.array() - grow <= thi.array()).all();
}

std::optional<FramedRegion> framed_region(MeshRef child, MeshRef parent, FrameOf along, double margin_fraction) {
  if (child.vertices.rows() == 0 || parent.vertices.rows() == 0) return std::nullopt;
  FramedRegion r;
  r.to_frame = along == FrameOf::child ? surface_frame(child, parent) : surface_frame(parent, child);
  const Box bc = framed_box(child, r.to_frame), bp = framed_box(parent, r.to_frame);
  r.margin = margin_fraction * std::min((bc.hi - bc.lo).norm(), (bp.hi - bp.lo).norm());
  // Both sides grow, so a gap of up to two margins still gives a region. With a margin of 0.2,
  // boxes ending at 10 and starting at 10.3 give 10.1 to 10.2; a start at 10.5 gives 10.3 to 10.2,
  // which is no region.
  r.lo = bc.lo.cwiseMax(bp.lo) - Vec3::Constant(r.margin);
  r.hi = bc.hi.cwiseMin(bp.hi) + Vec3::Constant(r.margin);
  if (!(r.lo.array() <= r.hi.array()).all()) return std::nullopt;
  r.diag = (r.hi - r.lo).norm();
  if (!(r.diag > 0.0) || !std::isfinite(r.diag)) return std::nullopt;
  return r;
}

std::optional<LocalAxis> agreed_contact(MeshRef child, MeshRef parent, const ContactTest& test) {
  const auto along_parent = test(framed_region(child, parent, FrameOf::parent, kContactMarginFraction));
  if (!along_parent) return std::nullopt;
  const auto along_child = test(framed_region(child, parent, FrameOf::child, kContactMarginFraction));
  if (!along_child) return std::nullopt;
  // The absolute value lets opposite axes agree. The limit is about 0.985 and stands for an angle
  // only if both axes are unit vectors.
  if (std::abs(along_parent->axis.dot(along_child->axis)) < std::cos(kAgreedContactDeg * kPi / 180.0))
    return std::nullopt;
  return along_child->cv < along_parent->cv ? along_child : along_parent;
}

}  // namespace kinemora::joints
