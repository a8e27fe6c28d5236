/*
 * Walks the tree of joints from both ends of each loop joint, and where the two walks close a ring
 * of four links, cuts the ring at another pin and ties its joints to one crank. The work runs in
 * two passes. The first rewrites the joint list linkage by linkage and solves each one's rates
 * from its pivots; the second starts once the list has its final order, because it records joints
 * by index and writes the mimic entries through those indices. A child-to-joint index drives the
 * walks and is rebuilt after each rewrite, and a set of used links keeps a link other than a
 * ground from serving two linkages.
 */
#include "kinemora/joints/linkage.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

using Vec3 = Eigen::Vector3d;
using Vec2 = Eigen::Vector2d;
constexpr double kMinNorm = 1e-12;

// A part without faces counts as 0. Where the mass properties throw, the product of the mesh's
// extents stands in, which is a box's volume, so the size comparisons still have a number to work
// with.
double volume_of(const AssemblyPart& part) {
  if (part.mesh.faces.rows() == 0) return 0.0;
  try {
    return geometry::mass_properties(geometry::MeshRef(part.mesh.vertices, part.mesh.faces)).volume;
  } catch (const std::exception&) {
    const Vec3 e = geometry::extents(geometry::MeshRef(part.mesh.vertices, part.mesh.faces));
    return e.prod();
  }
}

Vec3 vertex_mean(const AssemblyPart& part) {
  if (part.mesh.vertices.rows() == 0) return Vec3::Zero();
  return part.mesh.vertices.colwise().mean().transpose();
}

// The length test tells a usable axis from a degenerate one: unit_or_zero gives length 1 or 0, and
// 0.5 lies between.
bool hinge(const JointPrediction& j) {
  return j.kind == JointKind::REVOLUTE && j.axis && unit_or_zero(*j.axis, kMinNorm).norm() > 0.5 &&
         !model::is_declared_source(j.source) && !model::is_protected_source(j.source);
}

// The smaller name goes first, so a joint and the same joint turned round share one key: (b, a)
// and (a, b) both give (a, b).
std::pair<std::string, std::string> pair_of(const std::string& a, const std::string& b) {
  return a < b ? std::pair{a, b} : std::pair{b, a};
}

// Renames the ends only. The caller passes the two links the joint already joins, so a differing
// parent means it runs the other way.
void point_from(JointPrediction& j, const std::string& parent, const std::string& child) {
  if (j.parent == parent) return;
  j.parent = parent;
  j.child = child;
}

struct FourBar {
  std::string ground, crank, rocker, coupler;
  // Holds 0 until the second pass looks the crank up in the reordered list.
  std::size_t crank_joint = 0;  // index in the tree list after the cut
  // The rocker comes first and the coupler second; the second pass fills in the indices by that
  // position.
  std::vector<std::pair<std::size_t, double>> followers;  // tree index, multiplier
  Vec3 axis;
  bool coupled = false;
};

// Breadth-first from the root, children in list order; joints not reached
// keep their relative order at the end.
void order_from_root(std::vector<JointPrediction>& joints) {
  std::set<std::string> children;
  for (const auto& j : joints) children.insert(j.child);
  std::vector<std::size_t> order;
  std::vector<char> placed(joints.size(), 0);
  std::deque<std::string> queue;
  // The walk starts from parents that are nobody's child, each queued once.
  for (const auto& j : joints)
    if (!children.count(j.parent) && std::find(queue.begin(), queue.end(), j.parent) == queue.end())
      queue.push_back(j.parent);
  while (!queue.empty()) {
    const std::string u = queue.front();
    queue.pop_front();
    // Scanning the whole list for each link keeps siblings in list order, and the placed marks
    // stop a joint from being listed twice, so the walk ends even on a malformed tree.
    for (std::size_t i = 0; i < joints.size(); ++i)
      if (!placed[i] && joints[i].parent == u) {
        placed[i] = 1;
        order.push_back(i);
        queue.push_back(joints[i].child);
      }
  }
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (!placed[i]) order.push_back(i);
  std::vector<JointPrediction> out;
  out.reserve(joints.size());
  for (std::size_t i : order) out.push_back(std::move(joints[i]));
  joints = std::move(out);
}

// Returns joints.size() when no joint hangs the link; callers test for that before indexing.
std::size_t index_of_child(const std::vector<JointPrediction>& joints, const std::string& child) {
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (joints[i].child == child) return i;
  return joints.size();
}

}  // namespace

// If two joints name the same child, the later one wins. The indices hold only while the list
// keeps its order.
ChildIndex child_index(const std::vector<JointPrediction>& joints) {
  ChildIndex by_child;
  for (std::size_t i = 0; i < joints.size(); ++i) by_child[joints[i].child] = i;
  return by_child;
}

std::optional<TreeCycle> tree_cycle(const std::vector<JointPrediction>& joints, const ChildIndex& by_child,
                                    const std::string& a, const std::string& b, std::size_t max_links) {
  // A path of at most max_links links climbs at most max_links - 1 steps
  // from either end to the first link both hang from; the lowest common
  // link found within those steps is the one the unbounded walk finds.
  const std::size_t steps = max_links == 0 ? 0 : max_links - 1;
  // The list starts with the link itself, so one end may be the common link. With max_links 4 it
  // climbs 3 steps and holds at most 4 names.
  const auto ancestors = [&](std::string n) {
    std::vector<std::string> up{n};
    for (std::size_t k = 0; k < steps; ++k) {  // bounded, so a malformed tree ends too
      const auto it = by_child.find(n);
      if (it == by_child.end()) break;
      n = joints[it->second].parent;
      up.push_back(n);
    }
    return up;
  };
  const std::vector<std::string> ua = ancestors(a), ub = ancestors(b);
  const auto common = std::find_if(ua.begin(), ua.end(), [&](const std::string& n) {
    return std::find(ub.begin(), ub.end(), n) != ub.end();
  });
  if (common == ua.end()) return std::nullopt;
  TreeCycle cycle{{ua.begin(), common + 1}, static_cast<std::size_t>(common - ua.begin())};
  const auto gb = std::find(ub.begin(), ub.end(), *common);
  // The reverse iterator starts just before the common link, so that link is not repeated. Climbs
  // F, P1, G and P2, G give F, P1, G, P2 with top 2.
  for (auto it = std::make_reverse_iterator(gb); it != ub.rend(); ++it) cycle.links.push_back(*it);
  // Each climb is bounded on its own, so the two together can still be too long: two climbs of 3
  // steps make 7 links.
  if (cycle.links.size() > max_links) return std::nullopt;
  return cycle;
}

std::vector<JointPrediction> close_four_bars(const std::vector<AssemblyPart>& parts,
                                             std::vector<JointPrediction>& joints,
                                             const std::vector<JointPrediction>& loops) {
  std::map<std::string, const AssemblyPart*> part_by_name;
  for (const auto& p : parts) part_by_name[p.mesh.name] = &p;
  std::vector<JointPrediction> cuts;
  std::vector<FourBar> bars;
  std::set<std::string> used;  // links already in a handled linkage
  ChildIndex parent_joint = child_index(joints);  // rebuilt when a linkage changes the tree

  for (const JointPrediction& loop : loops) {
    if (!hinge(loop) || !part_by_name.count(loop.parent) || !part_by_name.count(loop.child)) continue;
    const auto found = tree_cycle(joints, parent_joint, loop.parent, loop.child, 4);
    if (!found) continue;
    std::vector<std::string> cycle = found->links;
    const std::string ground = cycle[found->top];
    if (cycle.size() != 4) continue;
    // The ground is exempt, so several fingers can share one base.
    if (std::any_of(cycle.begin(), cycle.end(), [&](const std::string& n) { return used.count(n) && n != ground; }))
      continue;
    // Rotate so the ground comes first: G, P1, F, P2.
    std::rotate(cycle.begin(), std::find(cycle.begin(), cycle.end(), ground), cycle.end());
    std::map<std::pair<std::string, std::string>, JointPrediction> by_pair;
    bool ok = true;
    for (std::size_t k = 0; k < 4 && ok; ++k) {
      const std::string& a = cycle[k];
      const std::string& b = cycle[(k + 1) % 4];
      const auto key = pair_of(a, b);
      // The loop's own joint is not in the tree, so this side is taken from the loop list.
      if (key == pair_of(loop.parent, loop.child)) {
        by_pair[key] = loop;
        continue;
      }
      std::size_t i = joints.size();
      if (const auto it = parent_joint.find(a); it != parent_joint.end() && joints[it->second].parent == b)
        i = it->second;
      else if (const auto jt = parent_joint.find(b); jt != parent_joint.end() && joints[jt->second].parent == a)
        i = jt->second;
      if (i == joints.size()) {
        ok = false;
        break;
      }
      by_pair[key] = joints[i];
    }
    if (!ok) continue;
    const Triple n3 = *by_pair.begin()->second.axis;
    for (const auto& [key, j] : by_pair)
      if (!hinge(j) || abs_cos(*j.axis, n3, kMinNorm) < cos_deg(kLinkageAxisTolDeg)) ok = false;
    if (!ok) continue;
    std::map<std::string, double> volume;
    for (const std::string& n : cycle) volume[n] = volume_of(*part_by_name.at(n));
    // The comparison is strict: a link as large as the ground rules the linkage out.
    if (!std::all_of(cycle.begin() + 1, cycle.end(), [&](const std::string& n) { return volume[n] < volume[ground]; }))
      continue;
    const std::string& coupler = cycle[2];
    // On equal volumes the neighbour that follows the ground in the rotated cycle becomes the
    // crank.
    const bool first_larger = volume[cycle[1]] >= volume[cycle[3]];
    const std::string crank = first_larger ? cycle[1] : cycle[3];
    const std::string rocker = first_larger ? cycle[3] : cycle[1];

    // These are copies, because the list they came from is moved out below.
    JointPrediction j_crank = by_pair.at(pair_of(ground, crank));
    JointPrediction j_rocker = by_pair.at(pair_of(ground, rocker));
    JointPrediction j_coupler = by_pair.at(pair_of(crank, coupler));
    JointPrediction j_cut = by_pair.at(pair_of(rocker, coupler));
    point_from(j_crank, ground, crank);
    point_from(j_rocker, ground, rocker);
    point_from(j_coupler, crank, coupler);
    j_crank.is_loop = j_rocker.is_loop = j_coupler.is_loop = false;
    j_cut.is_loop = true;

    // The tree without the cycle's old joints, then the new three.
    std::vector<JointPrediction> kept;
    for (auto& j : joints) {
      const auto key = pair_of(j.parent, j.child);
      if (by_pair.count(key)) continue;
      kept.push_back(std::move(j));
    }
    // Children the cycle's links had keep their parents; the links of the
    // cycle now hang from the cycle.
    kept.push_back(j_crank);
    kept.push_back(j_rocker);
    kept.push_back(j_coupler);
    joints = std::move(kept);
    // Removing and appending joints shifts the indices, and the next loop's walk must see the new
    // tree.
    parent_joint = child_index(joints);
    cuts.push_back(j_cut);
    for (const std::string& n : cycle) used.insert(n);

    FourBar bar{ground, crank, rocker, coupler};
    bar.axis = unit_or_zero(*j_crank.axis, kMinNorm);
    // Rates in the plane across the axis, crank at unit rate.
    const Vec3 n = bar.axis;
    // u, v and n form a right-handed frame, so a positive rate about n is a positive turn in the
    // plane.
    const Vec3 u = n.unitOrthogonal(), v = n.cross(u);
    const auto flat = [&](const Triple& p) { return Vec2(as_vector(p).dot(u), as_vector(p).dot(v)); };
    const Vec2 A = flat(j_crank.origin_xyz), B = flat(j_coupler.origin_xyz), C = flat(j_cut.origin_xyz),
               D = flat(j_rocker.origin_xyz);
    // Closing the loop with the crank at rate 1 gives wF (C - B) - wP (C - D) = -(B - A); the
    // quarter turn common to all the velocities drops out. For the parallelogram A (0,0), B (0,1),
    // C (1,1), D (1,0) this yields wF = 0 and wP = 1.
    Eigen::Matrix2d m;
    m.col(0) = C - B;
    m.col(1) = -(C - D);
    // The determinant grows with length squared, so it is measured against the longest bar squared
    // and the test does not depend on the model's size. It vanishes when coupler and rocker line
    // up.
    const double scale = std::max({(B - A).squaredNorm(), (C - B).squaredNorm(), (C - D).squaredNorm()});
    if (std::abs(m.determinant()) > 1e-6 * scale) {
      const Vec2 w = m.inverse() * (-(B - A));
      const double w_coupler = w(0), w_rocker = w(1);
      const double lead = n.dot(unit_or_zero(j_crank.axis.value(), kMinNorm));
      const double m_rocker = w_rocker * n.dot(unit_or_zero(*j_rocker.axis, kMinNorm)) / lead;
      // The coupler hangs from the crank, so its joint turns at the difference of their rates. In
      // the parallelogram above, with all axes along n, that is 0 - 1 = -1: the coupler keeps its
      // heading.
      const double m_coupler = (w_coupler - 1.0) * n.dot(unit_or_zero(*j_coupler.axis, kMinNorm)) / lead;
      if (std::isfinite(m_rocker) && std::isfinite(m_coupler) && std::abs(m_rocker) <= kLinkageMaxRatio &&
          std::abs(m_coupler) <= kLinkageMaxRatio) {
        bar.coupled = true;
        bar.followers = {{0, m_rocker}, {0, m_coupler}};
      }
    }
    bars.push_back(std::move(bar));
  }
  if (bars.empty()) return cuts;
  // Must come before any index is looked up below; nothing moves the joints after it.
  order_from_root(joints);

  const auto follow = [&](std::size_t i, const std::string& leader, double multiplier) {
    JointPrediction& f = joints[i];
    f.mimic = std::make_pair(leader, multiplier);
    f.actuated = false;
    if (f.source.find("mimic") == std::string::npos) f.source += "+mimic";
  };
  // Points into bars, which no longer grows here.
  std::vector<const FourBar*> leaders;  // first coupled linkage of each ground
  for (FourBar& bar : bars) {
    if (!bar.coupled) continue;
    const std::size_t ic = index_of_child(joints, bar.crank);
    const std::size_t ir = index_of_child(joints, bar.rocker);
    const std::size_t if_ = index_of_child(joints, bar.coupler);
    if (ic == joints.size() || ir == joints.size() || if_ == joints.size()) continue;
    bar.crank_joint = ic;
    bar.followers[0].first = ir;
    bar.followers[1].first = if_;
    // The mirrored linkage of a gripper already coupled on this ground.
    const FourBar* mate = nullptr;
    for (const FourBar* l : leaders)
      if (l->ground == bar.ground && std::abs(l->axis.dot(bar.axis)) >= cos_deg(kLinkageAxisTolDeg)) {
        const double va = volume_of(*part_by_name.at(l->crank)), vb = volume_of(*part_by_name.at(bar.crank));
        // The 5 % is taken of the larger crank: 100 and 96 match, 100 and 94 do not. If several
        // leaders match, the last one found is used.
        if (std::abs(va - vb) <= 0.05 * std::max(va, vb)) mate = l;
      }
    std::string leader = bar.crank;
    double through = 1.0;  // this crank's value per unit of the leader's
    if (mate) {
      const JointPrediction& lead = joints[mate->crank_joint];
      const JointPrediction& own = joints[ic];
      const Vec3 n = mate->axis;
      const Vec3 fl = vertex_mean(*part_by_name.at(mate->coupler)), fr = vertex_mean(*part_by_name.at(bar.coupler));
      const Vec3 e = (fl - fr).normalized();
      // The velocity of each coupler's mean vertex if it turned with its crank at unit rate about
      // the same n.
      const Vec3 vl = n.cross(fl - as_vector(lead.origin_xyz)), vr = n.cross(fr - as_vector(own.origin_xyz));
      // Equal and opposite rates along the line between the couplers.
      const double s = vl.dot(e) * vr.dot(e) >= 0.0 ? -1.0 : 1.0;
      const double n_lead = n.dot(unit_or_zero(*lead.axis, kMinNorm));
      const double n_own = n.dot(unit_or_zero(*own.axis, kMinNorm));
      // Turns a rate about n into joint values along each crank's own axis. With s = -1 and the
      // two axes opposed, the factor is +1.
      through = s * n_own / n_lead;
      leader = mate->crank;
      follow(ic, leader, through);
    } else {
      JointPrediction& c = joints[ic];
      // The crank's joint may carry a mimic from before, and a leader must be free to be driven.
      c.mimic.reset();
      c.actuated = true;
      leaders.push_back(&bar);
    }
    // The followers name the leader directly rather than their own crank, so no mimic chain
    // arises: a multiplier of -1 through a crank at -1 becomes +1.
    for (const auto& [i, mult] : bar.followers) follow(i, leader, mult * through);
  }
  return cuts;
}

}  // namespace kinemora::joints
