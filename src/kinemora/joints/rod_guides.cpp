/*
 * Turns doubtful fixed joints into sliding ones where the contact patch of the two parts, seen
 * along one direction, falls into two or more separate round groups. slide_on_rods picks the
 * joints and runs rod_guide_slide on them in parallel, then writes the results back in joint
 * order. rod_guide_slide takes its candidate directions from the patch normals, projects the patch
 * along one, splits it with near_groups and has round_group judge the pieces. The extents of both
 * meshes along the accepted direction then give the travel.
 */
#include "kinemora/joints/rod_guides.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>  // cross(), unitOrthogonal()

#include "kinemora/disjoint_set.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using geometry::Mat3;
using geometry::MeshRef;
using geometry::Vec3;
using Vec2 = Eigen::Vector2d;

// About 26 degrees. It serves both to drop end-face normals near a candidate direction and to
// bound how far the refined direction may drift from that candidate.
constexpr double kOnFaceCos = 0.9;
// The step is count / 2000 + 1, so 4500 points are read with step 3 and leave 1500, while exactly
// 2000 already get step 2 and leave 1000.
constexpr std::size_t kRodMaxPoints = 2000;

// A mesh without vertices returns (infinity, -infinity), which the caller's hi > lo test turns
// away.
std::pair<double, double> span_along(MeshRef mesh, const Vec3& d) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (Eigen::Index r = 0; r < mesh.vertices.rows(); ++r) {
    const double t = mesh.vertices.row(r).dot(d);
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  return {lo, hi};
}

// Whether the points (seen along the rods) lie on one circle all round it.
bool round_group(const std::vector<Vec2>& pts) {
  if (pts.size() < 6) return false;
  // Kasa fit: x^2 + y^2 + a x + b y + c = 0.
  Eigen::MatrixXd a(static_cast<Eigen::Index>(pts.size()), 3);
  Eigen::VectorXd rhs(static_cast<Eigen::Index>(pts.size()));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto r = static_cast<Eigen::Index>(i);
    a(r, 0) = pts[i].x();
    a(r, 1) = pts[i].y();
    a(r, 2) = 1.0;
    rhs(r) = -pts[i].squaredNorm();
  }
  const Eigen::Vector3d s = a.colPivHouseholderQr().solve(rhs);
  // The circle about (1, 0) of radius 2 solves to a = -2, b = 0, c = -3: the centre comes back as
  // (1, 0) and r2 as 1 + 3 = 4.
  const Vec2 centre(-0.5 * s(0), -0.5 * s(1));
  const double r2 = centre.squaredNorm() - s(2);
  // Written as a negation so that a NaN from a degenerate solve is refused too.
  if (!(r2 > 0.0)) return false;
  const double radius = std::sqrt(r2);
  std::array<bool, 8> around{};
  for (const Vec2& p : pts) {
    const Vec2 q = p - centre;
    // One stray point refuses the whole group, so two rods merged into one group do not pass as a
    // circle.
    if (std::abs(q.norm() - radius) > kRodRoundTol * radius) return false;
    const double ang = std::atan2(q.y(), q.x());
    // An angle of exactly pi gives 8, which the modulo wraps to sector 0.
    around[static_cast<std::size_t>((ang + M_PI) / (2.0 * M_PI) * 8.0) % 8] = true;
  }
  return std::count(around.begin(), around.end(), true) >= kRodSectors;
}

struct Circle {
  Vec2 centre;
  double radius;
};

// Centre as the plain mean of the points, radius as their mean distance from it. Needs a non-empty
// group; the caller passes those round_group accepted, which hold at least six points.
Circle fit(const std::vector<Vec2>& pts) {
  Vec2 c = Vec2::Zero();
  for (const Vec2& p : pts) c += p;
  c /= static_cast<double>(pts.size());
  double r = 0.0;
  for (const Vec2& p : pts) r += (p - c).norm();
  return {c, r / static_cast<double>(pts.size())};
}

// The points joined wherever two lie within `gap` of each other (lo..hi
// their box). Only points of neighbouring cells of a grid a little coarser
// than `gap` can be that near: each point is compared with those, not with
// every other point. The groups are those of the all-pairs test.
DisjointSet near_groups(const std::vector<Vec2>& flat, const Vec2& lo, const Vec2& hi, double gap) {
  DisjointSet groups(flat.size());
  // Two points exactly `gap` apart are 0.99 cells apart, so rounding in the division cannot push
  // them beyond neighbouring cells.
  const double cell = 1.01 * gap;
  const Vec2 span = (hi - lo) / cell;
  constexpr double kMaxCells = 1 << 20;
  // Checked before the casts to size_t, and negated so that NaN also lands here: a grid of more
  // than about a million cells is not allocated, and the pairs are compared directly.
  if (!(span.x() + 1.0 <= kMaxCells) || !(span.y() + 1.0 <= kMaxCells) ||
      !((span.x() + 1.0) * (span.y() + 1.0) <= kMaxCells)) {
    for (std::size_t i = 0; i < flat.size(); ++i)
      for (std::size_t j = i + 1; j < flat.size(); ++j)
        if ((flat[i] - flat[j]).norm() <= gap) groups.unite(i, j);
    return groups;
  }
  // The extra cell holds points on the upper edge: a span of 3.0 gives 4 cells, and a point at
  // `hi` falls in index 3.
  const auto nx = static_cast<std::size_t>(span.x()) + 1, ny = static_cast<std::size_t>(span.y()) + 1;
  const auto cell_of = [&](const Vec2& p, std::size_t* x, std::size_t* y) {
    *x = std::min(nx - 1, static_cast<std::size_t>(std::max(0.0, (p.x() - lo.x()) / cell)));
    *y = std::min(ny - 1, static_cast<std::size_t>(std::max(0.0, (p.y() - lo.y()) / cell)));
  };
  // The points of each cell, in ascending order (counting sort).
  std::vector<std::size_t> start(nx * ny + 1, 0), order(flat.size());
  std::vector<std::size_t> at(flat.size());
  for (std::size_t i = 0; i < flat.size(); ++i) {
    std::size_t x = 0, y = 0;
    cell_of(flat[i], &x, &y);
    at[i] = x * ny + y;
    // Counted one place ahead, so the running sum leaves cell c's points at start[c] up to start[c
    // + 1]: counts 2, 0, 3 become 0, 2, 2, 5.
    ++start[at[i] + 1];
  }
  for (std::size_t c = 0; c < nx * ny; ++c) start[c + 1] += start[c];
  // A copy serves as the write positions, because `start` must stay intact for the neighbour
  // search.
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < flat.size(); ++i) order[fill[at[i]]++] = i;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const std::size_t x = at[i] / ny, y = at[i] % ny;
    for (std::size_t gx = x == 0 ? 0 : x - 1; gx <= std::min(nx - 1, x + 1); ++gx)
      for (std::size_t gy = y == 0 ? 0 : y - 1; gy <= std::min(ny - 1, y + 1); ++gy) {
        const std::size_t c = gx * ny + gy;
        for (std::size_t k = start[c]; k < start[c + 1]; ++k) {
          const std::size_t j = order[k];
          // Neighbouring cells see each other from both sides; j > i tests a pair once.
          if (j > i && (flat[i] - flat[j]).norm() <= gap) groups.unite(i, j);
        }
      }
  }
  return groups;
}

}  // namespace

// Returns the sliding axis, the patch's mean point and the child's travel from its present place
// along that axis, or none.
std::optional<ChannelAxis> rod_guide_slide(MeshRef child, MeshRef parent) {
  // One part must run kMinRailRatio times as far as the other along the
  // rods: where neither can, there is no rod guide whatever the patch shows.
  if (!may_outrun(parent, child) && !may_outrun(child, parent)) return std::nullopt;
  const auto patch = interface_patch(child, parent, kChannelBandScale);
  if (!patch || patch->normals.empty()) return std::nullopt;
  const auto n = static_cast<double>(patch->normals.size());
  // Normals on a rod's side stand across the rod and those on end faces lie along it. Which
  // eigenvector is the rod direction depends on their mix, so all three are tried.
  Mat3 scatter = Mat3::Zero();
  for (const Vec3& v : patch->normals) scatter += v * v.transpose();
  const Eigen::SelfAdjointEigenSolver<Mat3> all(scatter);
  if (all.info() != Eigen::Success) return std::nullopt;

  for (int c = 0; c < 3; ++c) {
    const Vec3 d0 = all.eigenvectors().col(c).normalized();
    Mat3 sides = Mat3::Zero();
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(patch->normals.size()); ++i) {
      const Vec3& v = patch->normals[static_cast<std::size_t>(i)];
      if (std::abs(v.dot(d0)) >= kOnFaceCos) continue;
      sides += v * v.transpose();
      kept.push_back(i);
    }
    const auto rest = static_cast<double>(kept.size());
    // The second test also keeps the division by `rest` below from being one by zero.
    if ((n - rest) / n > kMaxChannelEndShare || !(rest > 0)) continue;
    // Eigenvalues come in ascending order. The first is the mean squared cosine between the side
    // normals and d: near 0 for straight rods, whose normals have no part along d.
    const Eigen::SelfAdjointEigenSolver<Mat3> es(sides / rest);
    if (es.info() != Eigen::Success || es.eigenvalues()(0) > kMaxChannelSpreadAlong) continue;
    const Vec3 d = es.eigenvectors().col(0).normalized();
    // The normals were filtered against d0; a direction far from it would rest on the wrong
    // selection.
    if (std::abs(d.dot(d0)) < kOnFaceCos) continue;

    // The patch seen along d, in groups of nearby points.
    const Vec3 e1 = d.unitOrthogonal(), e2 = d.cross(e1);
    // A dense patch is thinned evenly to at most kRodMaxPoints.
    const std::size_t step = kept.size() / kRodMaxPoints + 1;
    std::vector<Vec2> flat;
    for (std::size_t k = 0; k < kept.size(); k += step) {
      const Eigen::Index i = kept[k];
      const Vec3 p = patch->points.row(i).transpose();
      flat.emplace_back(p.dot(e1), p.dot(e2));
    }
    // `kept` is not empty here and thinning starts at its first entry, so front() exists.
    Vec2 lo = flat.front(), hi = flat.front();
    for (const Vec2& p : flat) {
      lo = lo.cwiseMin(p);
      hi = hi.cwiseMax(p);
    }
    // Relative to the patch's diagonal, so the grouping does not depend on the parts' size.
    // Coinciding points give 0, which would make the grid's cell size zero.
    const double gap = kRodGroupGap * (hi - lo).norm();
    if (!(gap > 0.0)) continue;
    DisjointSet groups = near_groups(flat, lo, hi, gap);
    // Indexed by group root, so the lists at other indices stay empty and are skipped below.
    std::vector<std::vector<Vec2>> members(flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) members[groups.find(i)].push_back(flat[i]);
    std::vector<Circle> rods;
    bool all_round = true;
    for (const auto& g : members) {
      if (g.empty()) continue;
      // A single group that is not round, such as a flat face beside the rods, rules this
      // direction out.
      if (!round_group(g)) {
        all_round = false;
        break;
      }
      rods.push_back(fit(g));
    }
    if (!all_round || rods.size() < 2) continue;
    // Circles must lie outside one another: radii of 4 mm with centres 30 mm apart pass,
    // concentric rings (distance 0) do not.
    bool apart = true;
    for (std::size_t i = 0; i < rods.size() && apart; ++i)
      for (std::size_t j = i + 1; j < rods.size() && apart; ++j)
        apart = (rods[i].centre - rods[j].centre).norm() > rods[i].radius + rods[j].radius;
    if (!apart) continue;

    const auto [c0, c1] = span_along(child, d);
    const auto [p0, p1] = span_along(parent, d);
    if (!(c1 > c0) || !(p1 > p0)) return std::nullopt;
    double lower = 0.0, upper = 0.0;
    if (p1 - p0 >= kMinRailRatio * (c1 - c0)) {  // the parent holds the rods
      // The child may move until its ends meet the parent's: parent 0..100 and child 20..50 give
      // -20..50. Clamping at 0 keeps the present position within the travel.
      lower = std::min(0.0, p0 - c0);
      upper = std::max(0.0, p1 - c1);
    } else if (c1 - c0 >= kMinRailRatio * (p1 - p0)) {  // the child does: it moves the other way
      // With child 0..100 and parent 20..50 the travel is -50..20, where the child's far or near
      // end reaches the parent's.
      lower = std::min(0.0, p1 - c1);
      upper = std::max(0.0, p0 - c0);
    } else {
      return std::nullopt;
    }
    ChannelAxis out;
    // An eigenvector's sign is arbitrary; making its largest component positive gives a stable
    // axis.
    Eigen::Index big = 0;
    d.cwiseAbs().maxCoeff(&big);
    const bool flip = d(big) < 0.0;
    out.axis = flip ? Vec3(-d) : d;
    out.center = patch->points.colwise().mean().transpose();
    // Reversing the axis negates and swaps the limits: (-20, 50) becomes (-50, 20).
    out.travel = flip ? std::make_pair(-upper, -lower) : std::make_pair(lower, upper);
    return out;
  }
  return std::nullopt;
}

// Considers fixed joints that are not declared and whose confidence is below the auto-accept
// level. A joint without a slide found stays as it was.
void slide_on_rods(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  // Each joint's test reads its own two parts only: the joints are tested
  // side by side and changed afterwards, in their order.
  std::vector<std::optional<ChannelAxis>> slides(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t i) {
    const JointPrediction& joint = joints[i];
    if (joint.kind != JointKind::FIXED || model::is_declared_source(joint.source)) return;
    if (joint.confidence >= model::kAutoAcceptConfidence) return;
    const AssemblyPart* child = lookup.find(joint.child);
    const AssemblyPart* parent = lookup.find(joint.parent);
    if (child == nullptr || parent == nullptr) return;
    if (child->mesh.faces.rows() == 0 || parent->mesh.faces.rows() == 0) return;
    // Each task writes just its own slot and leaves `joints` unchanged, so the parallel part needs
    // no lock.
    slides[i] = rod_guide_slide(MeshRef(child->mesh.vertices, child->mesh.faces),
                                MeshRef(parent->mesh.vertices, parent->mesh.faces));
  });
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto& slide = slides[i];
    if (!slide) continue;
    JointPrediction& joint = joints[i];
    // The whole reading is replaced together, since the axis, origin and limits have meaning only
    // as one slide; parent and child stay the same.
    joint.kind = JointKind::PRISMATIC;
    joint.axis = Triple{slide->axis.x(), slide->axis.y(), slide->axis.z()};
    joint.origin_xyz = Triple{slide->center.x(), slide->center.y(), slide->center.z()};
    joint.limits = slide->travel;
    joint.confidence = kRodGuideConfidence;
    joint.source = std::string(kSourceRodGuideSlide);
  }
}

}  // namespace kinemora::joints
