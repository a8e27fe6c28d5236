#include "kinemora/joints/clevis_lugs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kinemora/features/servo_body.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/pin_bores.hpp"
#include "kinemora/joints/turned_joints.hpp"

namespace kinemora::joints {

using geometry::MeshRef;
using geometry::Vec3;

namespace {

constexpr double kPi = std::numbers::pi;

struct Pin {
  Vec3 axis, point;
  double arc = 0.0, radius = 0.0, gap = 0.0;
};

// The arc (degrees) that the face's corners at `radius` (within the rim
// tolerance) cover seen from the line through `centre` along `n`: the turn
// less its widest gap between neighbouring corners.
double rim_arc(const features::FlatPatch& face, const Vec3& n, const Vec3& centre, double radius) {
  const Vec3 u = n.unitOrthogonal(), v = n.cross(u);
  std::vector<double> angles;
  for (const Vec3& q : face.points) {
    const Vec3 d = q - centre;
    const Vec3 across = d - d.dot(n) * n;
    if (std::abs(across.norm() - radius) > kLugRimTol * radius) continue;
    angles.push_back(std::atan2(across.dot(v), across.dot(u)));
  }
  if (angles.size() < 3) return 0.0;
  return covered_arc_deg(std::move(angles));
}

bool inside_box(const Vertices& v, const Vec3& p) {
  const Vec3 lo = v.colwise().minCoeff().transpose(), hi = v.colwise().maxCoeff().transpose();
  return (p.array() >= lo.array()).all() && (p.array() <= hi.array()).all();
}

// The pin of two inner faces among `lines` (round walls of the lugs'
// direction), or none: the widest walls of the eye that run round both
// faces' ends on a line inside the held part's box, and no second line of
// walls that wide of the eye's size. Two such lines are bosses of a bracket,
// no one pin; a hole far smaller than the eye (a screw's, beside it) is none.
// `also`: lines read elsewhere that count as rivals too where they stand
// clear of the eye (farther from its line than the larger radius).
std::optional<Pin> pin_among(const std::vector<KnuckleAxis>& lines, const features::FlatPatch& a,
                             const features::FlatPatch& b, const Vec3& n, double gap, const AssemblyPart& held,
                             const std::vector<KnuckleAxis>& also = {}) {
  std::optional<Pin> here;
  for (const KnuckleAxis& line : lines) {
    if (line.parent_arc_deg < kLugWallArcDeg || !(line.parent_radius > 0.0)) continue;
    if (!inside_box(held.mesh.vertices, line.point)) continue;
    if (rim_arc(a, n, line.point, line.parent_radius) < kLugRimArcDeg) continue;
    if (rim_arc(b, n, line.point, line.parent_radius) < kLugRimArcDeg) continue;
    if (!here || line.parent_arc_deg > here->arc)
      here = Pin{n, line.point, line.parent_arc_deg, line.parent_radius, gap};
  }
  if (!here) return std::nullopt;
  const auto rival = [&](const KnuckleAxis& line) {
    return line.parent_arc_deg >= kLugWallArcDeg && line.parent_radius > 0.0 &&
           std::max(line.parent_radius, here->radius) <= kLugRivalRadiusRatio * std::min(line.parent_radius, here->radius);
  };
  std::size_t walls = 0;
  for (const KnuckleAxis& line : lines)
    if (rival(line)) ++walls;
  for (const KnuckleAxis& line : also) {
    const Vec3 off = line.point - here->point;
    if (rival(line) && (off - off.dot(n) * n).norm() > std::max(line.parent_radius, here->radius)) ++walls;
  }
  if (walls > 1) return std::nullopt;
  return here;
}

// Whether the zone's lines show the eye of `pin` cut short: a line standing
// within the eye's radius of its line, of its radius (within kLugRimTol),
// whose walls turn less than kLugWallArcDeg there.
bool cut_short(const std::vector<KnuckleAxis>& zone, const Pin& pin) {
  return std::any_of(zone.begin(), zone.end(), [&](const KnuckleAxis& line) {
    const Vec3 off = line.point - pin.point;
    return line.parent_arc_deg < kLugWallArcDeg && std::abs(line.parent_radius - pin.radius) <= kLugRimTol * pin.radius &&
           (off - off.dot(pin.axis) * pin.axis).norm() <= pin.radius;
  });
}

// The pin line of `fork`'s lugs reaching into `held`, or none.
std::optional<Pin> lug_pin(const AssemblyPart& fork, const AssemblyPart& held) {
  const MeshRef fm(fork.mesh.vertices, fork.mesh.faces), hm(held.mesh.vertices, held.mesh.faces);
  const double diag = geometry::box_diagonal(fork.mesh.vertices);
  if (!(diag > 0.0)) return std::nullopt;
  std::vector<features::FlatPatch> faces;
  for (auto& p : features::flat_patches(fm))
    if (p.area >= kLugMinAreaShare * diag * diag) faces.push_back(std::move(p));
  const double opposite = std::cos(kLugAngleDeg * kPi / 180.0);
  // Every pair of faces asks its direction of the same two zones, each
  // measured once: the meeting zone's lines for every pair first, then the
  // fork's own for the pairs that show no pin there, so that only one zone
  // is held at a time.
  struct Asked {
    std::size_t a, b;
    Vec3 n;
    double gap;
    std::vector<KnuckleAxis> zone;
    std::optional<Pin> here;
  };
  std::vector<Asked> asked;
  {
    RoundLines zone_lines(hm, fm);
    for (std::size_t i = 0; i < faces.size(); ++i)
      for (std::size_t k = i + 1; k < faces.size(); ++k) {
        const auto &a = faces[i], &b = faces[k];
        if (a.normal.dot(b.normal) > -opposite) continue;
        // Inner faces: a's plane lies below b's along a's normal.
        const double gap = -(a.offset + b.offset);
        if (!(gap > 0.0)) continue;
        if (std::min(a.area, b.area) < kLugAreaRatio * std::max(a.area, b.area)) continue;
        const Vec3 n = geometry::canonical_sign(a.normal.normalized());
        auto zone = zone_lines.along(n);
        auto here = pin_among(zone, a, b, n, gap, held);
        asked.push_back(Asked{i, k, n, gap, std::move(zone), std::move(here)});
      }
  }
  // The eyes are the fork's own shape. The zone where the two parts' boxes
  // meet moves with the held part's turn (a head rolled on its neck, a
  // bracket tilted on its pin) and may cut an eye's walls short, so where it
  // shows no pin the fork's walls are read whole. That reading keeps only
  // the strongest few lines of the whole surface, so the zone's lines still
  // name the rivals beside the eye where the parts meet (a bolt pattern's
  // holes), and the zone must show the eye itself, cut short: another ring
  // about the same line (a boss round a hole the zone read as one of a
  // pattern) is no eye of it.
  RoundLines fork_lines(fm, fm);
  for (Asked& q : asked) {
    if (q.here) continue;
    q.here = pin_among(fork_lines.along(q.n), faces[q.a], faces[q.b], q.n, q.gap, held, q.zone);
    if (q.here && !cut_short(q.zone, *q.here)) q.here.reset();
  }
  std::optional<Pin> best;
  for (const Asked& q : asked)
    if (q.here && (!best || q.here->arc > best->arc)) best = q.here;
  return best;
}

}  // namespace

std::size_t turn_clevis_lugs(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  return turn_default_fixed_pairs(parts, joints, BrepPairs::Read,
                                  [&](const JointPrediction& j, const AssemblyPart& parent,
                                      const AssemblyPart& child) -> std::optional<JointPrediction> {
    bool parent_fork = true;
    auto pin = lug_pin(parent, child);
    if (!pin) pin = lug_pin(child, parent), parent_fork = false;
    if (!pin) return std::nullopt;
    // Two parts standing a slot apart, each with a small pin bore square to
    // the other's, are a two-axis knuckle whose cross piece was not drawn
    // (pin_bores.hpp), read once the tree stands: a fork's edge there is the
    // lug the cross turned in, no pin of its own.
    const geometry::MeshRef cm(child.mesh.vertices, child.mesh.faces), pm(parent.mesh.vertices, parent.mesh.faces);
    if (pin_bore_knuckle(cm, pm)) return std::nullopt;
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    JointPrediction hinge =
        revolute_prediction(j.parent, j.child, pin->axis, pin->point, origin, kClevisConfidence, kSourceClevisLugs);
    char why[240];
    std::snprintf(why, sizeof why,
                  "turns in a clevis: two lugs of the %s face each other %.0f mm apart, each ending in a round eye "
                  "(radius %.0f mm, walls %.0f deg) about one line through the %s",
                  parent_fork ? "part before it" : "part", pin->gap * 1000.0, pin->radius * 1000.0, pin->arc,
                  parent_fork ? "part" : "part before it");
    hinge.evidence = why;
    return hinge;
  });
}

}  // namespace kinemora::joints
