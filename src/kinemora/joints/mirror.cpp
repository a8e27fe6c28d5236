/*
 * Reduces each mesh to a centroid, an area and three moments, then uses these to find a plane that
 * maps enough parts onto one another. Joints with a single axis are reflected through that plane
 * onto the matching pair's joint when that joint is fixed for lack of evidence. The plane and the
 * part matches are settled before any joint is touched, and joints are overwritten in place, so
 * the list keeps its length and order.
 */
#include "kinemora/joints/mirror.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

using geometry::Vec3;

struct Shape {
  bool valid = false;
  Vec3 centre = Vec3::Zero();
  double area = 0.0;
  std::array<double, 3> moments{};  // sorted eigenvalues of the area-weighted second moments
};

// A mesh with no faces, or with zero or non-finite area, returns with valid still false; later
// steps must test that flag, as the other fields then hold only their defaults.
Shape shape_of(const PartMesh& m) {
  Shape s;
  const auto& v = m.vertices;
  const auto& f = m.faces;
  if (f.rows() == 0) return s;
  // The surface's area, centroid and second moments, exact for each
  // triangle (so the same for any triangulation of the same surface):
  // integral of x x^T over a triangle = A / 12 (sum v v^T + (sum v)(sum v)^T).
  double area = 0.0;
  Vec3 first = Vec3::Zero();
  Eigen::Matrix3d second = Eigen::Matrix3d::Zero();
  for (Eigen::Index r = 0; r < f.rows(); ++r) {
    const Vec3 a = v.row(f(r, 0)).transpose(), b = v.row(f(r, 1)).transpose(), d = v.row(f(r, 2)).transpose();
    const double w = 0.5 * (b - a).cross(d - a).norm();
    const Vec3 sum = a + b + d;
    area += w;
    // The triangle's own centroid is sum / 3, so this adds centroid times area; a degenerate
    // triangle has w = 0 and adds nothing.
    first += w * sum / 3.0;
    second += w / 12.0 * (a * a.transpose() + b * b.transpose() + d * d.transpose() + sum * sum.transpose());
  }
  if (!(area > 0.0) || !std::isfinite(area)) return s;
  const Vec3 c = first / area;
  // Subtracting c c^T moves the second moments from the world origin to the centroid, so they no
  // longer depend on where the part stands.
  const Eigen::Matrix3d cov = second / area - c * c.transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(cov);
  s.valid = true;
  s.centre = c;
  s.area = area;
  // The solver returns eigenvalues in increasing order, so moments[2] is the largest, which
  // same_shape relies on.
  for (int k = 0; k < 3; ++k) s.moments[static_cast<std::size_t>(k)] = es.eigenvalues()[k];
  return s;
}

bool same_shape(const Shape& a, const Shape& b) {
  if (!a.valid || !b.valid) return false;
  if (std::abs(a.area - b.area) > kMirrorShapeTol * std::max(a.area, b.area)) return false;
  // One scale serves all three moments: a thin plate's smallest moment is near zero, and a
  // tolerance relative to itself would reject equal plates over rounding.
  const double scale = std::max(a.moments[2], b.moments[2]);
  for (std::size_t k = 0; k < 3; ++k)
    if (std::abs(a.moments[k] - b.moments[k]) > kMirrorShapeTol * scale) return false;
  return true;
}

// Both formulas need a unit normal. With normal X and offset 0.1, a point at x = 0.3 goes to 0.3 -
// 2 * 0.2 = -0.1; a direction ignores the offset and only flips its X part.
struct Plane {
  Vec3 normal;
  double offset = 0.0;
  Vec3 point(const Vec3& p) const { return p - 2.0 * (p.dot(normal) - offset) * normal; }
  Vec3 direction(const Vec3& d) const { return d - 2.0 * d.dot(normal) * normal; }
};

// Each part's mirror (or -1) across the plane; a match is kept only when it
// is mutual.
std::vector<int> match(const std::vector<Shape>& shapes, const Plane& plane, double tol) {
  const std::size_t n = shapes.size();
  std::vector<int> best(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    if (!shapes[i].valid) continue;
    const Vec3 r = plane.point(shapes[i].centre);
    double nearest = tol;
    for (std::size_t j = 0; j < n; ++j) {
      // j may equal i, which is how a part lying on the plane becomes its own mirror.
      if (!same_shape(shapes[i], shapes[j])) continue;
      const double d = (shapes[j].centre - r).norm();
      if (d <= nearest) nearest = d, best[i] = static_cast<int>(j);
    }
  }
  // Clearing entries while walking the list cannot break a mutual pair: if i and j name each
  // other, neither meets the condition.
  for (std::size_t i = 0; i < n; ++i)
    if (best[i] >= 0 && best[static_cast<std::size_t>(best[i])] != static_cast<int>(i)) best[i] = -1;
  return best;
}

bool no_evidence(const JointPrediction& j) {
  return j.kind == JointKind::FIXED && (j.source == kSourceFixedDefault || j.source == kSourceFixedSymmetryOnly);
}

}  // namespace

int mirror_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const std::size_t n = parts.size();
  // Two pairs of distinct parts need at least four parts.
  if (n < 4) return 0;
  std::vector<Shape> shapes;
  shapes.reserve(n);
  Vec3 lo = Vec3::Constant(1e300), hi = Vec3::Constant(-1e300), mean = Vec3::Zero();
  int valid = 0;
  for (const auto& p : parts) {
    shapes.push_back(shape_of(p.mesh));
    if (!shapes.back().valid) continue;
    ++valid;
    mean += shapes.back().centre;
    for (Eigen::Index r = 0; r < p.mesh.vertices.rows(); ++r) {
      lo = lo.cwiseMin(p.mesh.vertices.row(r).transpose());
      hi = hi.cwiseMax(p.mesh.vertices.row(r).transpose());
    }
  }
  if (valid < 4) return 0;
  mean /= valid;
  const double diag = (hi - lo).norm();
  if (!(diag > 0.0) || !std::isfinite(diag)) return 0;
  const double tol = kMirrorPlaceFraction * diag;

  std::vector<Vec3> normals{Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
  {
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (const auto& s : shapes)
      if (s.valid) cov += (s.centre - mean) * (s.centre - mean).transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(cov);
    for (int k = 0; k < 3; ++k) {
      const Vec3 d = es.eigenvectors().col(k).normalized();
      // The absolute value treats opposite normals as one, since they give the same plane; 0.999
      // drops directions within about 2.6 degrees of one already listed.
      if (std::none_of(normals.begin(), normals.end(), [&](const Vec3& o) { return std::abs(o.dot(d)) > 0.999; }))
        normals.push_back(d);
    }
  }
  std::optional<Plane> plane;
  std::vector<int> mirror;
  int best_matched = 0;
  for (const Vec3& nrm : normals) {
    const Plane p{nrm, mean.dot(nrm)};
    const std::vector<int> m = match(shapes, p, tol);
    int matched = 0, pairs = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (m[i] < 0) continue;
      ++matched;
      if (m[i] > static_cast<int>(i)) ++pairs;
    }
    // A part on the plane counts as matched but makes no pair, so a stack of centred parts cannot
    // win by itself. With 10 valid parts, 5 must match, and two pairs must be among them.
    if (pairs < kMirrorMinPairs || matched < kMirrorMinShare * valid) continue;
    // The strict comparison lets the earlier candidate win a tie, so world axes go before
    // principal directions.
    if (matched > best_matched) best_matched = matched, plane = p, mirror = m;
  }
  if (!plane) return 0;

  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) index.emplace(parts[i].mesh.name, i);
  const auto find_joint = [&](std::size_t a, std::size_t b) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < joints.size(); ++k) {
      const auto pi = index.find(joints[k].parent), ci = index.find(joints[k].child);
      if (pi == index.end() || ci == index.end()) continue;
      if ((pi->second == a && ci->second == b) || (pi->second == b && ci->second == a)) return k;
    }
    return std::nullopt;
  };

  int made = 0;
  const std::size_t count = joints.size();
  for (std::size_t k = 0; k < count; ++k) {
    const JointPrediction src = joints[k];
    if (!is_single_axis(src.kind) || !src.axis || src.source == kSourceMirror) continue;
    const auto pi = index.find(src.parent), ci = index.find(src.child);
    if (pi == index.end() || ci == index.end()) continue;
    const int mp = mirror[pi->second], mc = mirror[ci->second];
    if (mp < 0 || mc < 0) continue;
    // When both parts are their own mirrors, the joint would be its own image.
    if (static_cast<std::size_t>(mp) == pi->second && static_cast<std::size_t>(mc) == ci->second) continue;
    const auto target = find_joint(static_cast<std::size_t>(mp), static_cast<std::size_t>(mc));
    // A joint linking a part to its own mirror finds itself as the target, hence the test against
    // k.
    if (!target || *target == k || !no_evidence(joints[*target])) continue;
    JointPrediction& dst = joints[*target];
    // The target keeps its own parent and child, which may run opposite to the source's;
    // find_joint accepts either order and only names in the index, so at() finds the parent.
    const bool reversed = index.at(dst.parent) != static_cast<std::size_t>(mp);
    const Vec3 axis((*src.axis)[0], (*src.axis)[1], (*src.axis)[2]);
    Vec3 a = plane->direction(axis);
    // With the plane across X, a turn about +Z carries +X towards +Y; its image carries -X towards
    // +Y, which is a positive turn about -Z.
    if (src.kind != JointKind::PRISMATIC) a = -a;
    const Vec3 o = plane->point(Vec3(src.origin_xyz[0], src.origin_xyz[1], src.origin_xyz[2]));
    JointPrediction out = dst;
    out.kind = src.kind;
    out.axis = Triple{a.x(), a.y(), a.z()};
    out.origin_xyz = {o.x(), o.y(), o.z()};
    out.origin_rpy = {0.0, 0.0, 0.0};
    out.limits = src.limits;
    // Swapping parent and child reverses the sense of motion about the same axis: [-0.2, 1.0]
    // becomes [-1.0, 0.2], with lower still first.
    if (reversed && out.limits) out.limits = std::make_pair(-out.limits->second, -out.limits->first);
    out.limits_source = src.limits_source;
    out.actuated = src.actuated;
    // A mimic names its leader by part, so the source's coupling is not copied to this side.
    out.mimic.reset();
    out.confidence = std::clamp(src.confidence - kMirrorConfidenceDrop, 0.5,
                                std::min(kMirrorMaxConfidence, model::kAutoAcceptConfidence - 0.01));
    out.source = std::string(kSourceMirror);
    out.evidence = "the mirror image of the joint between " + src.parent + " and " + src.child;
    dst = std::move(out);
    ++made;
  }
  return made;
}

}  // namespace kinemora::joints
