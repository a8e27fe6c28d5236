#include "kinemora/joints/bored_fork.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"

namespace kinemora::joints {

using geometry::Points;
using geometry::Vec3;

namespace {

constexpr double kPi = 3.14159265358979323846;

double arc_deg(std::vector<double> angles) {
  if (angles.size() < kForkRingPoints) return 0.0;
  return covered_arc_deg(std::move(angles));
}

struct Cheeks {
  double middle = 0.0;  // along the line, between the two bores
  double gap = 0.0;
  double arc = 0.0;  // the smaller of the two bores' arcs
};

// The widest arc that vertices at one distance from the line cover: those
// within `bin` of one another's distance, the window set at each vertex's
// own distance in turn rather than on a fixed grid of distances, so a ring
// whose radius falls on a grid boundary (a surface moved by a little) is not
// read as two half rings.
double best_ring(const std::vector<std::tuple<double, double, double>>& pts, std::size_t from, std::size_t to,
                 double bin) {
  std::vector<std::pair<double, double>> by_distance;  // (distance, angle)
  by_distance.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) by_distance.emplace_back(std::get<1>(pts[i]), std::get<2>(pts[i]));
  std::sort(by_distance.begin(), by_distance.end());
  double best = 0.0;
  std::size_t end = 0, last_end = 0;
  for (std::size_t start = 0; start < by_distance.size(); ++start) {
    end = std::max(end, start);
    while (end < by_distance.size() && by_distance[end].first - by_distance[start].first < bin) ++end;
    // A window that reaches no farther than the one before is part of it.
    if (end == last_end || end - start < kForkRingPoints) continue;
    last_end = end;
    std::vector<double> angles;
    angles.reserve(end - start);
    for (std::size_t k = start; k < end; ++k) angles.push_back(by_distance[k].second);
    best = std::max(best, arc_deg(std::move(angles)));
  }
  return best;
}

// The fork's two bores about the line (its vertices within kForkReach times
// the wall's radius of it), or none.
std::optional<Cheeks> cheeks_of(const Points& fork, const AxisLine& line, double radius) {
  const Vec3 e1 = line.dir.unitOrthogonal(), e2 = line.dir.cross(e1);
  std::vector<std::tuple<double, double, double>> ring;  // (along, distance, angle)
  for (Eigen::Index i = 0; i < fork.rows(); ++i) {
    const Vec3 p = fork.row(i).transpose();
    const double r = distance_to(line, p);
    if (r > kForkReach * radius) continue;
    const Vec3 d = p - line.point;
    ring.emplace_back(d.dot(line.dir), r, std::atan2(d.dot(e2), d.dot(e1)));
  }
  if (ring.size() < 2 * kForkRingPoints) return std::nullopt;
  std::sort(ring.begin(), ring.end());
  Cheeks c;
  std::size_t split = 0;
  for (std::size_t i = 1; i < ring.size(); ++i)
    if (std::get<0>(ring[i]) - std::get<0>(ring[i - 1]) > c.gap)
      c.gap = std::get<0>(ring[i]) - std::get<0>(ring[i - 1]), split = i;
  const double spread = std::get<0>(ring.back()) - std::get<0>(ring.front());
  if (!(spread > 0.0) || c.gap < kForkCheekGap * spread) return std::nullopt;
  c.middle = 0.5 * (std::get<0>(ring[split]) + std::get<0>(ring[split - 1]));
  const double bin = kForkRadiusTol * radius;
  c.arc = std::min(best_ring(ring, 0, split, bin), best_ring(ring, split, ring.size(), bin));
  if (c.arc < kForkBoreArcDeg) return std::nullopt;
  return c;
}

// Whether the held part's points next to the fork (within `reach` of the
// line) lie on both sides of the cheeks' middle.
bool held_between(const Points& held, const geometry::KdTree& fork, const AxisLine& line, double middle, double band,
                  double reach = std::numeric_limits<double>::infinity()) {
  const auto hit = fork.nearest(held, band);
  std::size_t below = 0, above = 0;
  for (Eigen::Index i = 0; i < held.rows(); ++i) {
    if (hit.index[static_cast<std::size_t>(i)] < 0) continue;
    if (distance_to(line, held.row(i).transpose()) > reach) continue;
    ((held.row(i).transpose() - line.point).dot(line.dir) < middle ? below : above) += 1;
  }
  const double all = static_cast<double>(below + above);
  return all > 0.0 && static_cast<double>(std::min(below, above)) >= kForkSideShare * all;
}

// The part's surface sampled about every `spacing` (at most kForkMaxSamples
// points, a fixed seed); empty for a mesh with no area.
Points surface_points(geometry::MeshRef mesh, double spacing) {
  const double area = geometry::surface_area(mesh);
  if (!(area > 0.0) || !std::isfinite(area) || !(spacing > 0.0)) return Points(0, 3);
  const double wanted = std::ceil(area / (spacing * spacing));
  const auto count = static_cast<std::size_t>(std::min(wanted, static_cast<double>(kForkMaxSamples)));
  return geometry::sample_surface(mesh, count, kForkSampleSeed).points;
}

}  // namespace

std::size_t turn_bored_forks(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  const double same = std::cos(kForkSameDeg * kPi / 180.0);
  std::vector<std::pair<std::size_t, JointPrediction>> turned;
  std::optional<double> clearance;  // the assembly's, asked once where a fork shows none as drawn
  // The joints each part is an end of, in order (the list is not changed
  // before the end): a part's hinges without going through every joint.
  std::map<std::string_view, std::vector<std::size_t>> ends_of;
  for (std::size_t k = 0; k < joints.size(); ++k) {
    ends_of[joints[k].parent].push_back(k);
    if (joints[k].child != joints[k].parent) ends_of[joints[k].child].push_back(k);
  }
  const std::vector<std::size_t> none;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    const auto pair = default_fixed_pair(j, lookup);
    if (!pair) continue;
    const AssemblyPart* parent = pair->parent;
    const AssemblyPart* child = pair->child;
    if (parent->mesh.vertices.rows() < 4 || child->mesh.vertices.rows() < 4) continue;
    // The line of the hinges a part already turns on, J aside, where they
    // all lie on one (a bar pinned at its other end; a body that carries
    // hinges on several lines is no link of a linkage).
    const auto pin_line_of = [&](const AssemblyPart& part) -> std::optional<AxisLine> {
      const double reach = kForkLineTol * geometry::box_diagonal(part.mesh.vertices);
      std::optional<AxisLine> first;
      const auto listed = ends_of.find(part.mesh.name);
      for (const std::size_t x : listed == ends_of.end() ? none : listed->second) {
        const JointPrediction& k = joints[x];
        if (&k == &j || k.is_loop) continue;
        const auto line = turning_line(k);
        if (!line) continue;
        if (!first) first = line;
        else if (std::abs(first->dir.dot(line->dir)) < same || distance_to(*first, line->point) > reach)
          return std::nullopt;
      }
      return first;
    };
    const auto child_pin = pin_line_of(*child), parent_pin = pin_line_of(*parent);
    if (!child_pin && !parent_pin) continue;
    std::optional<AxisLine> pivot;
    Cheeks at;
    bool on_child = false;
    std::size_t passing = 0;
    const auto search = [&](geometry::MeshRef cm, geometry::MeshRef pm) {
      const Points pp(pm.vertices), cp(cm.vertices);
      const double small = std::min(geometry::box_diagonal(pp), geometry::box_diagonal(cp));
      if (!(small > 0.0)) return;
      std::optional<geometry::KdTree> ptree, ctree, psurface_tree, csurface_tree;
      std::optional<Points> psurface, csurface;
      pivot.reset();
      passing = 0;
      // Both parts' pins are asked of one meeting zone.
      RoundLines meeting(cm, pm, true);
      for (const bool child_fork : {true, false}) {
        const auto& pin = child_fork ? child_pin : parent_pin;
        if (!pin) continue;
        for (const Vec3& n : {pin->dir}) {
          for (const KnuckleAxis& l : meeting.along(n)) {
            if ((child_fork ? l.child_arc_deg : l.parent_arc_deg) < kForkBoreArcDeg) continue;
            // Round on both parts, the knuckle test judges it (and kept it fixed).
            if ((child_fork ? l.parent_arc_deg : l.child_arc_deg) >= kKnuckleMinArcDeg) continue;
            const double radius = child_fork ? l.child_radius : l.parent_radius;
            if (!(radius > 0.0)) continue;
            const AxisLine line{l.point, l.axis};
            const auto cheeks = cheeks_of(child_fork ? cp : pp, line, radius);
            if (!cheeks) continue;
            if (!ptree) ptree.emplace(pp), ctree.emplace(cp);
            const double band = kForkBand * small;
            // Vertices meet vertices only where the meshes happen to put them
            // side by side, which a part turned about its pin (an assembly
            // exported in another pose) no longer does; its boss still
            // touches the cheeks between them, so the surfaces are asked too,
            // next to the pin only: where else the parts meet in that pose
            // tells nothing of this pin.
            const auto surfaces_held = [&] {
              if (!psurface) {
                psurface = surface_points(pm, 0.5 * band), csurface = surface_points(cm, 0.5 * band);
                if (psurface->rows() == 0 || csurface->rows() == 0) return false;
                psurface_tree.emplace(*psurface), csurface_tree.emplace(*csurface);
              }
              if (!psurface_tree) return false;
              return held_between(child_fork ? *psurface : *csurface, child_fork ? *csurface_tree : *psurface_tree,
                                  line, cheeks->middle, band, kForkHeldReach * radius);
            };
            if (!held_between(child_fork ? pp : cp, child_fork ? *ctree : *ptree, line, cheeks->middle, band) &&
                !surfaces_held())
              continue;
            if (pivot && distance_to(*pivot, line.point) <= 0.05 * small &&
                std::abs(pivot->dir.dot(line.dir)) >= same)
              continue;  // the same line seen again
            if (++passing == 1) pivot = line, at = *cheeks, on_child = child_fork;
          }
        }
      }
    };
    search(geometry::MeshRef(child->mesh.vertices, child->mesh.faces),
           geometry::MeshRef(parent->mesh.vertices, parent->mesh.faces));
    // In an assembly exported apart, a fork that shows none as drawn is read
    // again with both surfaces grown back out by half the clearance, as it
    // would be drawn touching (bores and cheeks drawn back read thinner).
    bool closed = false;
    if (passing == 0) {
      if (!clearance) clearance = exported_clearance(parts, joints);
      if (*clearance > 0.0) {
        const auto grown = [&](const PartMesh& m) {
          return grown_by(geometry::MeshRef(m.vertices, m.faces), 0.5 * *clearance);
        };
        const geometry::TriMesh c = grown(child->mesh), p = grown(parent->mesh);
        search(geometry::MeshRef(c), geometry::MeshRef(p));
        closed = passing == 1;
      }
    }
    if (passing != 1) continue;
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    JointPrediction hinge =
        revolute_prediction(j.parent, j.child, pivot->dir, pivot->point, origin, kForkConfidence, kSourceBoredFork);
    char why[300];
    std::snprintf(why, sizeof why,
                  "turns about a pin through a fork: the %s's two cheeks, %.1f mm apart, are bored on one line "
                  "(at least %.0f degrees of the turn each), parallel to a hinge next to it, and the %s touches it "
                  "between them on both sides",
                  on_child ? "part" : "part before it", at.gap * 1000.0, at.arc, on_child ? "part before it" : "part");
    hinge.evidence = why;
    if (closed) {
      std::snprintf(why, sizeof why, ", read with the %.1f mm clearance the assembly was exported with closed",
                    *clearance * 1000.0);
      hinge.evidence += why;
    }
    turned.emplace_back(i, std::move(hinge));
  }
  for (auto& [i, hinge] : turned) joints[i] = std::move(hinge);
  return turned.size();
}

}  // namespace kinemora::joints
