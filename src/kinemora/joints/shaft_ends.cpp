/*
 * Replaces default-fixed joints with hinges, in place, where one line rings round on both parts at
 * two separate ends. For each eligible joint the vertices of each part that lie near the other are
 * gathered once, the widest gap along the best bolted line splits them, and every parallel
 * candidate line is scored by its weakest arc over both parts and both ends. A joint turns only
 * when exactly one candidate passes.
 */
#include "kinemora/joints/shaft_ends.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <Eigen/Geometry>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"

namespace kinemora::joints {

using geometry::Points;
using geometry::Vec3;

namespace {

// One part's meeting vertices.
std::vector<Vec3> meeting(const Points& self, const geometry::KdTree& other, double band) {
  // Distances run from vertex to vertex, since the tree holds the other part's vertices; a
  // negative index means nothing lay within band.
  const auto hit = other.nearest(self, band);
  std::vector<Vec3> out;
  for (Eigen::Index i = 0; i < self.rows(); ++i)
    if (hit.index[static_cast<std::size_t>(i)] >= 0) out.emplace_back(self.row(i).transpose());
  return out;
}

// The widest arc (degrees) that vertices at one distance from the line
// cover about it.
double best_ring(const std::vector<Vec3>& pts, const AxisLine& line, double bin, double min_radius) {
  const Vec3 e1 = line.dir.unitOrthogonal(), e2 = line.dir.cross(e1);
  std::map<long, std::vector<double>> rings;
  for (const Vec3& p : pts) {
    const double r = distance_to(line, p);
    if (r < min_radius) continue;
    const Vec3 d = p - line.point;
    // Rounding groups radii within half a bin of a multiple of it: with a 2 mm bin, 11.2 mm and
    // 12.9 mm both get key 6, while 13.1 mm gets key 7.
    rings[std::lround(r / bin)].push_back(std::atan2(d.dot(e2), d.dot(e1)));
  }
  double best = 0.0;
  for (auto& [key, angles] : rings) {
    // Eight evenly spaced vertices leave gaps of 45 degrees and so cover 315, above the 270 asked
    // for. A sparser ring is passed over, and with no ring left the result stays 0.
    if (angles.size() < kShaftRingPoints) continue;
    best = std::max(best, covered_arc_deg(std::move(angles)));
  }
  return best;
}

struct Ends {
  double split = 0.0;  // place along the line between the two ends
  double gap = 0.0, spread = 0.0;
};

// The two ends of the meeting along the line, or none.
std::optional<Ends> ends_of(const std::vector<Vec3>& a, const std::vector<Vec3>& b, const AxisLine& line,
                            double small) {
  std::vector<double> t;
  for (const auto* pts : {&a, &b})
    for (const Vec3& p : *pts) t.push_back((p - line.point).dot(line.dir));
  if (t.size() < 2) return std::nullopt;
  std::sort(t.begin(), t.end());
  Ends e;
  e.spread = t.back() - t.front();
  // The strict comparison keeps the first of equal gaps. Places 0, 1, 2, 40 and 41 mm give gap 38,
  // spread 41 and split 21.
  for (std::size_t i = 1; i < t.size(); ++i)
    if (t[i] - t[i - 1] > e.gap) e.gap = t[i] - t[i - 1], e.split = 0.5 * (t[i] + t[i - 1]);
  // Coincident places have zero spread, which the first test refuses because small is positive.
  if (e.spread < kShaftMinSpread * small || e.gap < kShaftEndGap * e.spread) return std::nullopt;
  return e;
}

// Whether the line rings on both parts at both ends; the smallest arc.
double rings_at_both_ends(const std::vector<Vec3>& a, const std::vector<Vec3>& b, const AxisLine& line,
                          double split, double bin, double min_radius) {
  // One weak side settles the score: a part with no vertices at an end gets 0 from best_ring, so
  // the line fails.
  double least = 360.0;
  for (const bool below : {true, false})
    for (const auto* pts : {&a, &b}) {
      std::vector<Vec3> side;
      for (const Vec3& p : *pts)
        if (((p - line.point).dot(line.dir) < split) == below) side.push_back(p);
      least = std::min(least, best_ring(side, line, bin, min_radius));
    }
  return least;
}

}  // namespace

std::size_t turn_shafts_held_at_both_ends(const std::vector<AssemblyPart>& parts,
                                          std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::vector<std::pair<std::size_t, JointPrediction>> turned;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    const auto pair = default_fixed_pair(j, lookup);
    if (!pair) continue;
    const AssemblyPart* parent = pair->parent;
    const AssemblyPart* child = pair->child;
    if (parent->mesh.vertices.rows() < 4 || child->mesh.vertices.rows() < 4) continue;
    const geometry::MeshRef cm(child->mesh.vertices, child->mesh.faces), pm(parent->mesh.vertices, parent->mesh.faces);
    const auto lines = bolted_lines(cm, pm);
    if (!lines) continue;
    const Points pp(parent->mesh.vertices), cp(child->mesh.vertices);
    const double small = std::min(geometry::box_diagonal(pp), geometry::box_diagonal(cp));
    // Written this way the test also refuses a NaN diagonal; the band and the ring bin below need
    // a positive size.
    if (!(small > 0.0)) continue;
    const geometry::KdTree ptree(pp), ctree(cp);
    const double band = kShaftBand * small;
    const auto mp = meeting(pp, ctree, band), mc = meeting(cp, ptree, band);
    // The lines of the knuckle test's direction: the pivot is the one that
    // rings at both ends of the meeting; a second one that does is a bolt
    // pattern through both, and none is a face held by screws.
    std::vector<AxisLine> candidates{AxisLine{lines->best.point, lines->best.axis}};
    for (const Vec3& at : lines->others) candidates.push_back(AxisLine{at, lines->best.axis});
    const auto ends = ends_of(mp, mc, candidates.front(), small);
    if (!ends) continue;
    const double bin = kShaftRingBin * small, min_radius = kShaftRingMinRadius * small;
    std::optional<AxisLine> pivot;
    double arc = 0.0;
    std::size_t ringing = 0;
    for (const AxisLine& c : candidates) {
      // A place along a line is measured from that line's own point, so the split is shifted to
      // match. With the first point at 10, this one at 4 and a split of 21, the same plane lies at
      // 27 here.
      const double split = ends->split + (candidates.front().point - c.point).dot(c.dir);
      const double a = rings_at_both_ends(mp, mc, c, split, bin, min_radius);
      if (a < kShaftRingArcDeg) continue;
      if (++ringing == 1) pivot = c, arc = a;
    }
    if (ringing != 1) continue;
    const AxisLine& line = *pivot;
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    JointPrediction hinge =
        revolute_prediction(j.parent, j.child, line.dir, line.point, origin, kShaftConfidence, kSourceShaftEnds);
    char why[300];
    std::snprintf(why, sizeof why,
                  "turns about a shaft held at both ends: the parts meet at two places %.1f mm apart along one line "
                  "and both are round about it at each (at least %.0f degrees of the turn); the round holes beside "
                  "it are at one end only (screws, not a second pin)",
                  ends->gap * 1000.0, arc);
    hinge.evidence = why;
    turned.emplace_back(i, std::move(hinge));
  }
  // No record in joints changes before this, so j still shows the old joint while its hinge is
  // built.
  for (auto& [i, hinge] : turned) joints[i] = std::move(hinge);
  return turned.size();
}

}  // namespace kinemora::joints
