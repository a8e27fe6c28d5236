#include "kinemora/joints/round_seat.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/joints/turned_joints.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

using geometry::MeshRef;
using geometry::Vec3;

bool seated_across(const KnuckleAxis& seat, const std::optional<RadialClearance>& ring, double smaller) {
  if (!ring || !(ring->gap > 0.0)) return false;
  // The bore wraps the journal all round; the journal's own wall, facing
  // out from the line, turns as far as the housing test asks of it.
  const bool child_inner = seat.child_radius < seat.parent_radius;
  if ((child_inner ? seat.parent_arc_deg : seat.child_arc_deg) < kHousingWiderArcDeg) return false;
  if (ring->journal_deg < kHousingOtherArcDeg || ring->inner_facing <= -kSeatBoreFacing) return false;
  if (ring->gap > kClearanceMaxShare * smaller) return false;
  return ring->spread <= kSeatEvenShare * ring->gap + 2.0 * ring->cell;
}

bool stacked_beside(const KnuckleAxis& seat) {
  const bool child_outer = seat.child_radius > seat.parent_radius;
  const double outer_arc = child_outer ? seat.child_arc_deg : seat.parent_arc_deg;
  const double outer_radius = std::max(seat.child_radius, seat.parent_radius);
  if (outer_arc >= kHousingWiderArcDeg || !(outer_radius > 0.0)) return false;
  // Both walls turned away from the line: two rounded bodies, neither a
  // bore; a ring that faces in is a bore something turns in, whatever
  // stands beside it.
  if (std::min(seat.child_outward, seat.parent_outward) <= kStackedOutward) return false;
  return std::abs(seat.child_along - seat.parent_along) > kStackedAlongShare * outer_radius;
}

std::size_t seat_round_housings(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::vector<std::optional<JointPrediction>> turned(joints.size());
  // The joints asked, with their two parts.
  struct Asked {
    std::size_t joint;
    const AssemblyPart* parent;
    const AssemblyPart* child;
  };
  std::vector<Asked> asked;
  std::set<std::string, std::less<>> carriers, carried;
  for (const JointPrediction& j : joints) {
    carriers.insert(j.parent);
    carried.insert(j.child);
  }
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    const auto pair = default_fixed_pair(j, lookup);
    if (!pair || pair->both_brep() || !pair->meshed()) continue;
    asked.push_back({i, pair->parent, pair->child});
  }
  // A pair that recurs translated (a row of identical parts meeting the
  // same way) finds what the first of its kind left in the band memo: the
  // first of each kind is asked before the rest, so that the rest, side by
  // side, do not all search at once.
  const PlacementWaves waves =
      placement_waves(asked.size(), [&](std::size_t k) -> std::optional<std::pair<MeshRef, MeshRef>> {
        const Asked& a = asked[k];
        return std::pair<MeshRef, MeshRef>(MeshRef(a.child->mesh.vertices, a.child->mesh.faces),
                                           MeshRef(a.parent->mesh.vertices, a.parent->mesh.faces));
      });
  const auto seat = [&](std::size_t k) {
    const std::size_t i = asked[k].joint;
    const JointPrediction& j = joints[i];
    const AssemblyPart* parent = asked[k].parent;
    const AssemblyPart* child = asked[k].child;
    const MeshRef c(child->mesh.vertices, child->mesh.faces), p(parent->mesh.vertices, parent->mesh.faces);
    // The lines of the other turning joints of either part (axes in the
    // world, the joint frame unturned): a housing on one of them is that
    // joint's.
    const TakenLines taken = turning_lines_beside(joints, j, kSeatRadiusRatio);
    auto seat = housing_axis(c, p, taken);
    if (seat && stacked_beside(*seat)) seat.reset();
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    if (!seat) {
      // No housing: the moving part's own band next to the part before it,
      // round about one axis, with walls round it on both sides. At the
      // base the tree hangs from, the base's band is asked the same way
      // where the child's shows none: a base's round top turns under the
      // link on it as much as the link turns on it, and which of the two
      // is the child there is only where the tree was rooted.
      const auto walled = [](const std::optional<InterfaceAxis>& b) {
        return b && !b->from_parent && std::min(b->wall_share, b->other_wall_share) >= kBandSeatMinWallShare;
      };
      auto band = interface_axis(c, p, BandEvidence::One);
      // A part that carries nothing and runs on as a rod along that axis is
      // its own section seated in a socket (a foot on a shin), no bearing.
      if (walled(band) && !carriers.count(j.child) && rod_along(c, band->axis)) return;
      if (!walled(band)) {
        if (carried.count(j.parent)) return;
        band = interface_axis(p, c, BandEvidence::One);
        if (!walled(band) || rod_along(p, band->axis)) return;
      }
      JointPrediction hinge = revolute_prediction(j.parent, j.child, band->axis, band->center, origin,
                                                  kBandSeatConfidence, kSourceBandWalls);
      char why[240];
      std::snprintf(why, sizeof why,
                    "turns about the axis its band next to the part before it turns onto itself about (score %.2f, "
                    "%.2f about the best axis across), with walls round that axis on both sides (%.0f%% and %.0f%% of "
                    "the bands)",
                    band->score, band->wrong, band->wall_share * 100.0, band->other_wall_share * 100.0);
      hinge.evidence = why;
      turned[i] = std::move(hinge);
      return;
    }
    const double small = std::min(seat->child_radius, seat->parent_radius);
    const double large = std::max(seat->child_radius, seat->parent_radius);
    if (!(small > 0.0)) return;
    // Walls of radii past one housing's are still one where the larger is a
    // bore all round a journal of the other part, drawn a clearance apart.
    // Walls of one housing's radii are one only where the smaller stands
    // inside the larger some of the way round: a full ring whose partner
    // wall stands off round nothing of it (a boss on a shell beside a
    // curved rib of the part under it) is two features, no seat.
    std::optional<RadialClearance> ring;
    if (large > kSeatRadiusRatio * small) {
      ring = radial_clearance(c, p, *seat);
      if (!seated_across(*seat, ring, std::min(geometry::extents(c).norm(), geometry::extents(p).norm()))) return;
    } else if (large > small && !radial_clearance(c, p, *seat)) {
      return;
    }
    JointPrediction hinge =
        revolute_prediction(j.parent, j.child, seat->axis, seat->point, origin, kSeatConfidence, kSourceRoundSeat);
    char why[240];
    std::snprintf(why, sizeof why,
                  "turns in a round housing: the %s's wall turns %.0f degrees about the line (radius %.1f mm) and the "
                  "%s wraps %.0f degrees of it (radius %.1f mm)",
                  seat->child_arc_deg >= seat->parent_arc_deg ? "part" : "part before it",
                  std::max(seat->child_arc_deg, seat->parent_arc_deg),
                  (seat->child_arc_deg >= seat->parent_arc_deg ? seat->child_radius : seat->parent_radius) * 1000.0,
                  seat->child_arc_deg >= seat->parent_arc_deg ? "part before it" : "part",
                  std::min(seat->child_arc_deg, seat->parent_arc_deg),
                  (seat->child_arc_deg >= seat->parent_arc_deg ? seat->parent_radius : seat->child_radius) * 1000.0);
    hinge.evidence = why;
    if (ring) {
      std::snprintf(why, sizeof why, ", across an even clearance of %.1f mm", ring->gap * 1000.0);
      hinge.evidence += why;
    }
    turned[i] = std::move(hinge);
  };
  for (const std::vector<std::size_t>* wave : {&waves.first, &waves.rest})
    parallel_for_index(wave->size(), [&](std::size_t k) { seat((*wave)[k]); });
  return write_turned(turned, joints);
}

}  // namespace kinemora::joints
