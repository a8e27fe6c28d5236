#include "kinemora/joints/apart_coaxial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/collapse.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/turned_joints.hpp"

namespace kinemora::joints {

using geometry::MeshRef;
using geometry::Vec3;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Two voted directions within this angle are one.
constexpr double kSameDirectionDeg = 3.0;

struct Extent {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  double mid() const { return 0.5 * (lo + hi); }
  double width() const { return hi - lo; }
};

// The part's vertices as heights along unit `d`.
Extent extent_along(MeshRef mesh, const Vec3& d) {
  Extent e;
  for (Eigen::Index r = 0; r < mesh.vertices.rows(); ++r) {
    const double along = mesh.vertices.row(r).dot(d);
    e.lo = std::min(e.lo, along);
    e.hi = std::max(e.hi, along);
  }
  return e;
}

// Adds `raw` made unit, with the canonical sign, unless it is (about) one
// already listed.
void add_direction(std::vector<Vec3>& out, const Vec3& raw) {
  const double norm = raw.norm();
  if (!(norm > 0.0) || !std::isfinite(norm)) return;
  const Vec3 d = geometry::canonical_sign(raw / norm);
  const double same = std::cos(kSameDirectionDeg * kPi / 180.0);
  if (std::none_of(out.begin(), out.end(), [&](const Vec3& o) { return std::abs(o.dot(d)) > same; })) out.push_back(d);
}

}  // namespace

std::optional<JointPrediction> apart_coaxial_hinge(const JointPrediction& j, MeshRef child, MeshRef parent,
                                                   ApartSlide slid) {
  const double gap = pair_least_gap(child, parent);
  if (!std::isfinite(gap)) return std::nullopt;
  const double small = std::min(geometry::box_diagonal(child.vertices), geometry::box_diagonal(parent.vertices));
  const bool apart = gap > kApartLeastShare * small;
  // Parts slid clear of each other along a line stand apart.
  if (slid == ApartSlide::clear && !apart) return std::nullopt;
  // The zone grown by the gap shows the faces turned to each other across
  // it. Where the parts still touch, that is only where they overlap: grown
  // by a share of the smaller part, a bore partly slid out of a zone thinner
  // than its facets stand apart shows too. Parts standing apart are not
  // asked so: about large coarse parts, that wider zone voted lines well
  // off their joints' own.
  std::vector<Vec3> directions;
  const auto vote = [&](double grown) {
    RoundLines zone(child, parent, false, grown);
    for (const Vec3& d : zone.curving(true)) add_direction(directions, d);
    for (const Vec3& d : zone.curving(false)) add_direction(directions, d);
  };
  vote(kApartZoneGaps * gap);
  if (!apart) vote(kApartZoneGaps * gap + kApartZoneShare * small);
  const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
  const double along_line = std::cos(kApartLineDeg * kPi / 180.0);
  std::optional<JointPrediction> best;
  double best_arc = -1.0;
  geometry::Vertices seated;
  for (const Vec3& d : directions) {
    if (along_part_length(child, d) || along_part_length(parent, d)) continue;
    // Slid along d off the parent's middle by a good share of its own width;
    // a child centred on its parent along d was read as it stands already.
    const Extent ec = extent_along(child, d), ep = extent_along(parent, d);
    const double slide = ec.mid() - ep.mid();
    if (!(std::abs(slide) >= kApartSlideShare * ec.width())) continue;
    // Slid clear: one ends along d where the other has not begun.
    const bool clear = ec.lo > ep.hi || ec.hi < ep.lo;
    if (slid == ApartSlide::clear && !clear) continue;
    // A child still touching its parent has slid off a pin of the parent's
    // by at most its own width: slid further, what it touches is no longer
    // the pin's parts beside it.
    if (!apart && std::abs(slide) > ec.width()) continue;
    seated = child.vertices;
    seated.rowwise() -= (slide * d).transpose();
    const MeshRef back(seated, child.faces);
    const auto k = knuckle_axis(back, parent, KnuckleWalls::facing);
    if (!k || std::abs(k->axis.dot(d)) < along_line) continue;
    const double arc = std::min(k->child_arc_deg, k->parent_arc_deg);
    // Seated back only into a pin that both parts ring full: a part lying
    // against another off its middle shows less, and so do two parts
    // standing apart at a joint of two lines whose cross piece is not drawn.
    // Slid clear off the pin, a bore and the rounded tongue it holds count
    // too (the tongue at least half round): the tongue's end stands free of
    // the bore's part, while one still reaching along its parent may be
    // the edge of a part lying beside it, as a linkage's bar lies along
    // its neighbour.
    const bool rung = arc >= kHousingWiderArcDeg ||
                      (clear && arc >= kPatternBoreArcDeg &&
                       std::max(k->child_arc_deg, k->parent_arc_deg) >= kHousingWiderArcDeg);
    if (!rung) continue;
    if (best && arc <= best_arc) continue;
    // The knuckle test's own guards, read on the pair seated back.
    if (!knuckle_prediction(j.parent, j.child, back, parent, j.origin_xyz)) continue;
    best = revolute_prediction(j.parent, j.child, k->axis.normalized(), k->point, origin, kApartConfidence,
                               kSourceApartCoaxial);
    best_arc = arc;
  }
  return best;
}

std::size_t turn_apart_coaxial(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                               std::vector<std::string>* turned) {
  const std::size_t count = turn_default_fixed_pairs(parts, joints, BrepPairs::Skip,
                                                     [&](const JointPrediction& j, const AssemblyPart& parent,
                                                         const AssemblyPart& child) -> std::optional<JointPrediction> {
    const MeshRef c(child.mesh.vertices, child.mesh.faces), p(parent.mesh.vertices, parent.mesh.faces);
    if (!may_curve(c) || !may_curve(p)) return std::nullopt;
    auto hinge = apart_coaxial_hinge(j, c, p);
    if (!hinge || neighbour_turns_on_line(joints, j, *hinge)) return std::nullopt;
    return hinge;
  });
  if (turned && count > 0)
    for (const JointPrediction& j : joints)
      if (j.source == kSourceApartCoaxial) turned->push_back(j.child);
  return count;
}

}  // namespace kinemora::joints
