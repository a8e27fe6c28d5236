/*
 * Takes away turning that another joint already gives, by demoting joints to fixed in place. One
 * pass compares joints that share a parent, the other a joint with those directly below it in the
 * chain. Both compare axis lines through same_axis_line and ask substantial_parts about size, but
 * in opposite senses: a large child keeps its joint among siblings, while in series a large middle
 * part is what lets one of the two hinges go. List positions stay valid throughout, since records
 * are changed but never moved.
 */
#include "kinemora/joints/collapse.hpp"
#include "kinemora/joints/series_choice.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <unordered_map>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/fasteners.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/joints/twin_pins.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/regex.hpp"

namespace kinemora::joints {
namespace {

constexpr double kUnitMinNorm = 1e-12;
constexpr std::string_view kRedundantTag = "collapse:redundant-coaxial";
constexpr std::string_view kSeriesTag = "collapse:series-coaxial";

bool is_rotary_with_axis(const JointPrediction& j) {
  return (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) && j.axis.has_value();
}

bool axes_parallel(const JointPrediction& a, const JointPrediction& b) {
  return abs_cos(*a.axis, *b.axis, kUnitMinNorm) >= cos_deg(kCoaxialAngleTolDeg);
}

}  // namespace

bool same_axis_line(const JointPrediction& a, const JointPrediction& b, double tolerance) {
  if (!a.axis || !b.axis || !axes_parallel(a, b)) return false;
  // The distance is taken from a's line only, so swapping the arguments can change the answer.
  // With axes 5 degrees apart and b's origin 100 mm along a's line, a measures 0 mm, but b's line
  // passes about 8.7 mm from a's origin.
  return off_line_distance(a.origin_xyz, unit_or_zero(*a.axis, kUnitMinNorm), b.origin_xyz) <= tolerance;
}

bool same_axis_line(const JointPrediction& a, const JointPrediction& b) {
  return same_axis_line(a, b, kCoaxialDistTol);
}

double coaxial_tolerance_across(const AssemblyPart* between) {
  if (between == nullptr || between->mesh.vertices.rows() == 0) return kCoaxialDistTol;
  const double diagonal = geometry::box_diagonal(between->mesh.vertices);
  if (!std::isfinite(diagonal)) return kCoaxialDistTol;
  // A part with a 50 mm diagonal allows 0.5 mm; from 200 mm up the 2 mm cap holds.
  return std::min(kCoaxialDistTol, kCoaxialDistShare * diagonal);
}

// Only the last number goes: "finger_2_3" gives "finger_2", and a name without such an ending
// comes back whole.
std::string name_stem(std::string_view name) {
  static const Regex suffix("[_-][0-9]+$", RegexFlags::none);
  const auto m = suffix.search(name);
  return std::string(m ? name.substr(0, m->start()) : name);
}

bool neighbour_turns_on_line(const std::vector<JointPrediction>& joints, const JointPrediction& pair,
                             const JointPrediction& hinge) {
  for (const JointPrediction& n : joints) {
    if (&n == &pair || n.is_loop || (n.kind != JointKind::REVOLUTE && n.kind != JointKind::CONTINUOUS)) continue;
    // Keeps the joints that end at the pair's parent or start at its child. Siblings under the
    // same parent are not in series with the pair and do not count.
    if (n.child != pair.parent && n.parent != pair.child) continue;
    if (same_axis_line(n, hinge)) return true;
  }
  return false;
}


bool near_parallel_duplicate(const JointPrediction& a, const JointPrediction& b) {
  if (a.parent != b.parent || name_stem(a.child) != name_stem(b.child)) return false;
  if (!a.axis || !b.axis || !axes_parallel(a, b)) return false;
  // Straight distance also limits the offset along the axis, so two copies 10 mm apart on one line
  // are no duplicates here, though same_axis_line may still match them.
  return (as_vector(b.origin_xyz) - as_vector(a.origin_xyz)).norm() <= kNearParallelDistTol;
}

std::set<std::string> substantial_parts(const std::vector<AssemblyPart>& parts) {
  std::map<std::string, double> volume;
  for (const auto& p : parts)
    if (p.mesh.vertices.rows() > 0) volume[p.mesh.name] = bbox_volume(p.mesh.vertices);
  double largest = 0.0;
  for (const auto& [name, v] : volume) largest = std::max(largest, v);
  std::set<std::string> out;
  // With a largest volume of 0 the threshold below would be 0 too, and every flat part would count
  // as substantial.
  if (!(largest > 0.0)) return out;
  for (const auto& [name, v] : volume)
    if (v >= kSubstantialVolumeFraction * largest) out.insert(name);
  return out;
}

int collapse_redundant_coaxial(std::vector<JointPrediction>& joints, const std::vector<AssemblyPart>& parts) {
  const std::set<std::string> big = substantial_parts(parts);

  std::vector<std::vector<std::size_t>> groups;  // positions in `joints`; the first is the reference
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    if (!is_rotary_with_axis(j)) continue;
    auto fits = [&](const std::vector<std::size_t>& g) {
      // Only the group's first member is compared, so closeness does not chain. Parallel siblings
      // with unlike names at 0, 1.5 and 3 mm give two groups: the third is within 2 mm of the
      // second but not of the first.
      const JointPrediction& ref = joints[g.front()];
      return ref.parent == j.parent && (same_axis_line(ref, j) || near_parallel_duplicate(ref, j));
    };
    const auto g = std::find_if(groups.begin(), groups.end(), fits);
    if (g == groups.end())
      groups.push_back({i});
    else
      g->push_back(i);
  }

  // Counts joints of every kind. Demotion leaves parents as they are, so the counts hold for the
  // whole pass.
  std::unordered_map<std::string, int> out_degree;
  for (const auto& j : joints) ++out_degree[j.parent];
  auto degree = [&](const std::string& name) {
    const auto it = out_degree.find(name);
    return it == out_degree.end() ? 0 : it->second;
  };

  int demoted = 0;
  for (auto& g : groups) {
    if (g.size() < 2) continue;
    // A declared joint is authoritative, so it keeps the degree of freedom
    // when the group has one; then the child that carries more of the tree,
    // then the more confident reading.
    std::stable_sort(g.begin(), g.end(), [&](std::size_t a, std::size_t b) {
      const JointPrediction& x = joints[a];
      const JointPrediction& y = joints[b];
      const bool dx = model::is_declared_source(x.source), dy = model::is_declared_source(y.source);
      if (dx != dy) return dx;
      const int ox = degree(x.child), oy = degree(y.child);
      if (ox != oy) return ox > oy;
      return x.confidence > y.confidence;
    });
    // The sort has put the keeper in front, and it need not be the reference the group was built
    // on. The twin test below therefore measures against the joint that really stays.
    for (std::size_t k = 1; k < g.size(); ++k) {
      JointPrediction& j = joints[g[k]];
      if (big.count(j.child) || model::is_declared_source(j.source)) continue;
      if (twins_apart_on_line(parts, joints[g.front()], j)) continue;
      demote_to_fixed(j, kRedundantTag);
      ++demoted;
    }
  }
  return demoted;
}

int collapse_series_coaxial(std::vector<JointPrediction>& joints, const std::vector<AssemblyPart>& parts) {
  const std::set<std::string> substantial = substantial_parts(parts);
  const PartLookup lookup(parts);

  std::unordered_map<std::string, std::vector<std::size_t>> by_parent;
  std::set<std::string> children;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    by_parent[joints[i].parent].push_back(i);
    children.insert(joints[i].child);
  }
  std::deque<std::size_t> queue;
  // The walk starts at the roots, so joints in a ring that no root leads to are never visited and
  // stay as they are.
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (!children.count(joints[i].parent)) queue.push_back(i);

  std::vector<bool> seen(joints.size(), false);
  int demoted = 0;
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    // A part reached by several joints queues the joints below it more than once, and a closed
    // loop would queue them without end.
    if (seen[at]) continue;
    seen[at] = true;
    // A reference, not a copy: if an earlier step demoted this joint, the rotary test below sees
    // that and it no longer acts as upstream. Breadth-first order lets the joint above be judged
    // first.
    const JointPrediction& up = joints[at];
    const auto below = by_parent.find(up.child);
    if (below == by_parent.end()) continue;
    // Queue first: the walk passes through joints of every kind.
    for (const std::size_t k : below->second) queue.push_back(k);
    if (!is_rotary_with_axis(up)) continue;
    // The part between the two hinges must be a real part, not small hardware.
    if (!substantial.empty() && !substantial.count(up.child)) continue;
    for (const std::size_t k : below->second) {
      if (k == at) continue;  // a joint from a part to itself
      JointPrediction& down = joints[k];
      if (!is_rotary_with_axis(down) || down.mimic || model::is_declared_source(down.source)) continue;
      if (names::is_hardware_name(down.child)) continue;
      if (!same_axis_line(up, down, coaxial_tolerance_across(lookup.find(up.child)))) continue;
      if (cosmetic_upstream_yields(up, down, lookup.find(up.parent))) {
        // A shell holds no bearing: the hinge below is the drive's, and
        // the one on the shell serves as no upstream.
        demote_to_fixed(joints[at], kSeriesTag);
        ++demoted;
        // The upstream joint has just lost its axis, so the remaining joints below have no line to
        // be compared with.
        break;
      }
      demote_to_fixed(down, kSeriesTag);
      ++demoted;
    }
  }
  return demoted;
}

}  // namespace kinemora::joints
