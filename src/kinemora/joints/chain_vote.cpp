#include "kinemora/joints/chain_vote.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;
constexpr double kMinNorm = 1e-12;
// Two moments this close (share of the larger) leave the frame free.
constexpr double kMomentGap = 0.03;
// Skew below this share of the spread along a direction signs nothing.
constexpr double kMinSkew = 0.05;

struct Shape {
  bool ok = false;     // area and moments measured
  bool framed = false;  // the principal frame fixed by the shape
  bool handed = true;   // that frame right-handed
  Vec3 centre = Vec3::Zero();
  Mat3 frame = Mat3::Identity();  // columns: principal directions, signed
  Vec3 spread = Vec3::Zero();     // root of the moments, ascending
  double area = 0.0, diag = 0.0;
};

// The surface's centre, spread and principal frame, by triangle area.
Shape shape_of(const AssemblyPart& part) {
  Shape s;
  const geometry::MeshRef mesh(part.mesh.vertices, part.mesh.faces);
  const geometry::SurfaceSpread spread = geometry::surface_spread(mesh);
  if (!spread.ok) return s;
  s.area = spread.area;
  s.centre = spread.centre;
  const Vec3 m = spread.moments.cwiseMax(0.0);
  if (!(m(2) > 0.0)) return s;
  s.spread = m.cwiseSqrt();
  s.diag = s.spread.norm();
  s.ok = true;
  if (m(1) - m(0) < kMomentGap * m(2) || m(2) - m(1) < kMomentGap * m(2)) return s;
  // Each direction signed by the surface's skew along it; one direction of
  // a mirror-symmetric part (no skew) follows from the other two.
  const auto& v = part.mesh.vertices;
  const auto& f = part.mesh.faces;
  int unsigned_at = -1;
  for (int k = 0; k < 3; ++k) {
    Vec3 e = spread.axes.col(k);
    double third = 0.0;
    for (Eigen::Index i = 0; i < f.rows(); ++i) {
      const Vec3 a = v.row(f(i, 0)).transpose(), b = v.row(f(i, 1)).transpose(), c = v.row(f(i, 2)).transpose();
      const double w = 0.5 * (b - a).cross(c - a).norm();
      if (!(w > 0.0) || !std::isfinite(w)) continue;
      third += w * std::pow(((a + b + c) / 3.0 - s.centre).dot(e), 3);
    }
    third /= s.area;
    if (std::abs(third) < kMinSkew * std::pow(m(k), 1.5)) {
      if (unsigned_at >= 0) return s;
      unsigned_at = k;
    } else if (third < 0.0) {
      e = -e;
    }
    s.frame.col(k) = e;
  }
  if (unsigned_at >= 0) {
    const int a = (unsigned_at + 1) % 3, b = (unsigned_at + 2) % 3;
    s.frame.col(unsigned_at) = s.frame.col(a).cross(s.frame.col(b));
  }
  // Signed by the shape, the frame may be left-handed: a copy's is too, a
  // mirror image's is not.
  s.handed = s.frame.determinant() > 0.0;
  s.framed = true;
  return s;
}

bool same_shape(const Shape& a, const Shape& b) {
  if (!a.ok || !b.ok) return false;
  if (std::abs(a.area - b.area) > kChainShapeTol * std::max(a.area, b.area)) return false;
  return (a.spread - b.spread).norm() <= kChainShapeTol * std::max(a.diag, b.diag);
}

bool weak_fixed(const JointPrediction& j) {
  return j.kind == JointKind::FIXED && (j.source == kSourceFixedDefault || j.source == kSourceFixedSymmetryOnly);
}

bool free_hinge(const JointPrediction& j) {
  return j.kind == JointKind::REVOLUTE && j.axis && unit_or_zero(*j.axis, kMinNorm).norm() > 0.5 &&
         !model::is_declared_source(j.source) && !model::is_protected_source(j.source);
}

struct Carried {
  Vec3 axis, point;
  double confidence;
};

}  // namespace

int carry_finger_hinges(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  std::map<std::string, Shape> shapes;
  for (const AssemblyPart& p : parts) shapes.emplace(p.mesh.name, shape_of(p));
  const Shape none;
  const auto shape = [&](const std::string& name) -> const Shape& {
    const auto it = shapes.find(name);
    return it == shapes.end() ? none : it->second;
  };
  // Each joint's two shapes looked up once, not once per pair of joints.
  std::vector<const Shape*> child_of(joints.size()), parent_of(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    child_of[i] = &shape(joints[i].child);
    parent_of[i] = &shape(joints[i].parent);
  }
  // The motion carrying joint o's child onto joint j's, when it carries the
  // parents' centres onto each other too.
  const auto motion = [&](std::size_t ji, std::size_t oi) -> std::optional<std::pair<Mat3, Vec3>> {
    const JointPrediction &j = joints[ji], &o = joints[oi];
    const Shape &c = *child_of[ji], &co = *child_of[oi], &p = *parent_of[ji], &po = *parent_of[oi];
    if (!c.framed || !co.framed || c.handed != co.handed || !same_shape(c, co) || !same_shape(p, po))
      return std::nullopt;
    const Mat3 r = c.frame * co.frame.transpose();
    const Vec3 t = c.centre - r * co.centre;
    // Fingers of one palm share their parent: the motion from one to the
    // other moves the palm too, so only the line is checked (below).
    if (j.parent != o.parent && (r * po.centre + t - p.centre).norm() > kChainPlaceTol * (p.diag + c.diag))
      return std::nullopt;
    return std::make_pair(r, t);
  };
  // Only joints whose children are framed and of nearly one area can carry
  // onto each other: the joints of framed children by the child's area, so
  // that each joint looks only at those within kChainShapeTol of its own
  // (same_shape decides; the bounds are a little wider than its test).
  std::vector<std::pair<double, std::size_t>> by_area;
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (child_of[i]->framed) by_area.emplace_back(child_of[i]->area, i);
  std::sort(by_area.begin(), by_area.end());
  std::vector<std::size_t> near;

  std::vector<std::optional<Carried>> decided(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    if (!weak_fixed(j) || !child_of[i]->framed) continue;
    const double area = child_of[i]->area;
    const auto lo = std::lower_bound(by_area.begin(), by_area.end(),
                                     std::make_pair(area * (1.0 - kChainShapeTol) * (1.0 - 1e-9), std::size_t{0}));
    const double top = area / (1.0 - kChainShapeTol) * (1.0 + 1e-9);
    near.clear();
    for (auto it = lo; it != by_area.end() && it->first <= top; ++it)
      if (it->second != i) near.push_back(it->second);
    std::sort(near.begin(), near.end());
    std::size_t group = 1, hinges = 0;
    std::vector<Carried> carried;
    for (const std::size_t k : near) {
      const JointPrediction& o = joints[k];
      const auto m = motion(i, k);
      if (!m) continue;
      ++group;
      if (!free_hinge(o)) continue;
      ++hinges;
      const Vec3 axis = (m->first * unit_or_zero(*o.axis, kMinNorm)).normalized();
      const Vec3 point = m->first * as_vector(o.origin_xyz) + m->second;
      // The line carried over passes where the two parts meet.
      const Vec3 d = as_vector(j.origin_xyz) - point;
      if ((d - d.dot(axis) * axis).norm() > kChainMeetReach * child_of[i]->diag) continue;
      carried.push_back({axis, point, o.confidence});
    }
    // A copy left rigid for want of evidence shows nothing either way, so
    // half the group showing the hinge carries it (a pair, one of whose
    // knuckles was read).
    if (carried.empty() || static_cast<double>(hinges) < kChainVoteShare * static_cast<double>(group)) continue;
    const double reach = kChainPlaceTol * child_of[i]->diag;
    const Carried& first = carried.front();
    const bool agree = std::all_of(carried.begin(), carried.end(), [&](const Carried& c) {
      const Vec3 d = c.point - first.point;
      return std::abs(c.axis.dot(first.axis)) >= cos_deg(kChainAgreeDeg) &&
             (d - d.dot(first.axis) * first.axis).norm() <= reach;
    });
    if (agree) decided[i] = first;
  }
  int changed = 0;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!decided[i]) continue;
    JointPrediction& j = joints[i];
    const Carried& c = *decided[i];
    JointPrediction hinge = revolute_prediction(j.parent, j.child, c.axis, c.point, as_vector(j.origin_xyz),
                                                std::min(c.confidence, kChainVoteMaxConfidence), kSourceChainVote);
    hinge.is_loop = j.is_loop;
    j = std::move(hinge);
    ++changed;
  }
  return changed;
}

}  // namespace kinemora::joints
