#include "kinemora/joints/linkage_pins.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <Eigen/Geometry>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/linkage.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

using Vec3 = Eigen::Vector3d;
using Vec2 = Eigen::Vector2d;
constexpr double kMinNorm = 1e-12;

bool free_source(const JointPrediction& j) {
  return !model::is_declared_source(j.source) && !model::is_protected_source(j.source);
}

bool hinge(const JointPrediction& j) {
  return j.kind == JointKind::REVOLUTE && j.axis && unit_or_zero(*j.axis, kMinNorm).norm() > 0.5 && free_source(j);
}

// One joint of a loop: in the tree list or the loop list.
struct Member {
  JointPrediction* joint;
  std::string a, b;  // the loop's links it joins, in loop order
};

// The pin direction of the loop: the largest group of parallel hinges.
std::optional<Vec3> pin_direction(const std::vector<Member>& loop) {
  std::size_t best = 0;
  std::optional<Vec3> out;
  for (const Member& m : loop) {
    if (!hinge(*m.joint)) continue;
    const Vec3 n = unit_or_zero(*m.joint->axis, kMinNorm);
    std::size_t count = 0;
    for (const Member& o : loop)
      if (hinge(*o.joint) && std::abs(unit_or_zero(*o.joint->axis, kMinNorm).dot(n)) >= cos_deg(kLinkageAxisTolDeg))
        ++count;
    if (count > best) {
      best = count;
      out = n;
    }
  }
  if (best < 2) return std::nullopt;
  return out;
}

bool along(const JointPrediction& j, const Vec3& n) {
  return hinge(j) && std::abs(unit_or_zero(*j.axis, kMinNorm).dot(n)) >= cos_deg(kLinkageAxisTolDeg);
}

}  // namespace

int complete_linkage_loops(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                           std::vector<JointPrediction>& loops) {
  std::map<std::string, const AssemblyPart*> part_by_name;
  for (const auto& p : parts) part_by_name[p.mesh.name] = &p;
  const auto mesh_of = [&](const std::string& name) {
    const AssemblyPart& p = *part_by_name.at(name);
    return geometry::MeshRef(p.mesh.vertices, p.mesh.faces);
  };
  // The one bore of the smaller part along n that is not the pin of its
  // other joint round the loop: each link of a linkage carries two pins.
  // The walls are read on `child` and `parent` (the drawn pair or the pair
  // closed); sizes and the known pins come from the drawn parts.
  const auto bore_line = [&](const JointPrediction& j, const std::vector<Member>& members,
                             const std::vector<std::pair<JointPrediction*, JointPrediction>>& found, const Vec3& n,
                             geometry::MeshRef child, geometry::MeshRef parent) -> std::optional<KnuckleAxis> {
    const double dc = geometry::extents(mesh_of(j.child)).norm(), dp = geometry::extents(mesh_of(j.parent)).norm();
    const bool child_holds = dc <= dp;
    const std::string& holder = child_holds ? j.child : j.parent;
    const double near = kBoreApart * std::min(dc, dp);
    std::vector<Vec3> known;  // pins of the holder's other joints in the loop
    for (const Member& m : members) {
      const JointPrediction* other = m.joint;
      if (other == &j || (other->parent != holder && other->child != holder)) continue;
      for (const auto& [target, pin] : found)
        if (target == other) other = &pin;
      if (along(*other, n)) known.push_back(as_vector(other->origin_xyz));
    }
    std::vector<KnuckleAxis> bores;
    for (const KnuckleAxis& line : round_lines_along(child, parent, n)) {
      if ((child_holds ? line.child_arc_deg : line.parent_arc_deg) < kBoreMinArcDeg) continue;
      const auto apart = [&](const Vec3& p) {
        const Vec3 d = p - line.point;
        return (d - d.dot(line.axis) * line.axis).norm() > near;
      };
      if (!std::all_of(known.begin(), known.end(), apart)) continue;
      if (std::all_of(bores.begin(), bores.end(), [&](const KnuckleAxis& b) { return apart(b.point); }))
        bores.push_back(line);
    }
    if (bores.size() == 1) return bores.front();
    // More than one, round a four-bar whose other three pins are known: the
    // bore that closes it into a parallelogram (the linkage that keeps a
    // parallel gripper's finger upright), when one alone does.
    if (members.size() == 4 && !bores.empty()) {
      std::vector<std::optional<Vec3>> pins;
      std::size_t self = 0;
      for (std::size_t k = 0; k < members.size(); ++k) {
        const JointPrediction* other = members[k].joint;
        if (other == &j) self = k;
        for (const auto& [target, pin] : found)
          if (target == other) other = &pin;
        pins.push_back(other != &j && along(*other, n) ? std::optional<Vec3>(as_vector(other->origin_xyz)) : std::nullopt);
      }
      const auto& p1 = pins[(self + 1) % 4];
      const auto& p2 = pins[(self + 2) % 4];
      const auto& p3 = pins[(self + 3) % 4];
      if (p1 && p2 && p3) {
        const Vec3 want = *p1 + *p3 - *p2;
        const double side = std::max((*p2 - *p1).norm(), (*p3 - *p2).norm());
        std::vector<const KnuckleAxis*> closing;
        for (const KnuckleAxis& b : bores) {
          const Vec3 d = want - b.point;
          if ((d - d.dot(b.axis) * b.axis).norm() <= kParallelogramTol * side) closing.push_back(&b);
        }
        if (closing.size() == 1) return *closing.front();
      }
    }
    // More than one: a link of a linkage is a bar with its pins at its ends,
    // so the pin is the bore farthest from the known pin, when clearly so.
    if (known.size() != 1 || bores.empty()) return std::nullopt;
    const auto off = [&](const KnuckleAxis& b) {
      const Vec3 d = known.front() - b.point;
      return (d - d.dot(b.axis) * b.axis).norm();
    };
    std::stable_sort(bores.begin(), bores.end(), [&](const KnuckleAxis& a, const KnuckleAxis& b) { return off(a) > off(b); });
    if (!(off(bores[0]) >= kBoreFarther * off(bores[1]))) return std::nullopt;
    return bores.front();
  };
  std::optional<double> clearance;  // the assembly's, asked once a bore is looked for
  // In an assembly exported apart a bore drawn back reads thinner than its
  // pin's wall and can fall short of a bore, leaving a link's other hole
  // the one bore: the pair is read first as it would be drawn touching
  // (both grown back out by half the clearance), then as drawn.
  const auto bore_line_closed = [&](const JointPrediction& j, const std::vector<Member>& members,
                                    const std::vector<std::pair<JointPrediction*, JointPrediction>>& found,
                                    const Vec3& n) -> std::optional<KnuckleAxis> {
    if (!clearance) clearance = exported_clearance(parts, joints);
    if (*clearance > 0.0) {
      const geometry::TriMesh child = grown_by(mesh_of(j.child), 0.5 * *clearance);
      const geometry::TriMesh parent = grown_by(mesh_of(j.parent), 0.5 * *clearance);
      if (auto line = bore_line(j, members, found, n, child, parent)) return line;
    }
    return bore_line(j, members, found, n, mesh_of(j.child), mesh_of(j.parent));
  };
  int changed = 0;
  std::set<std::string> used;  // links of a completed loop but its ground
  // Completing a pin changes a joint's axis, never which link hangs from which.
  const ChildIndex parent_joint = child_index(joints);
  for (JointPrediction& loop : loops) {
    if (!part_by_name.count(loop.parent) || !part_by_name.count(loop.child)) continue;
    const auto path = tree_cycle(joints, parent_joint, loop.parent, loop.child, 5);
    if (!path) continue;
    // The cycle: loop.parent up to the common link, then down to loop.child.
    const std::vector<std::string>& cycle = path->links;
    const std::string& top = cycle[path->top];
    if (cycle.size() != 4 && cycle.size() != 5) continue;
    // A link moves in one linkage; a second loop through it is a contact
    // with a neighbouring limb.
    if (std::any_of(cycle.begin(), cycle.end(), [&](const std::string& n) { return used.count(n) && n != top; }))
      continue;
    if (std::any_of(cycle.begin(), cycle.end(), [&](const std::string& n) { return !part_by_name.count(n); })) continue;
    // Its joints, in loop order: cycle[k] - cycle[k+1], the last the loop's.
    std::vector<Member> members;
    bool ok = true;
    for (std::size_t k = 0; k + 1 < cycle.size() && ok; ++k) {
      const std::string& a = cycle[k];
      const std::string& b = cycle[k + 1];
      JointPrediction* j = nullptr;
      if (const auto it = parent_joint.find(a); it != parent_joint.end() && joints[it->second].parent == b)
        j = &joints[it->second];
      else if (const auto jt = parent_joint.find(b); jt != parent_joint.end() && joints[jt->second].parent == a)
        j = &joints[jt->second];
      if (j == nullptr) ok = false;
      else members.push_back({j, a, b});
    }
    if (!ok) continue;
    members.push_back({&loop, cycle.back(), cycle.front()});
    const auto n = pin_direction(members);
    if (!n) continue;

    // Completion: every joint not already a pin along n is searched for one.
    std::vector<std::pair<JointPrediction*, JointPrediction>> found;
    for (const Member& m : members) {
      const JointPrediction& j = *m.joint;
      if (along(j, *n)) continue;
      if (!free_source(j) || (j.kind != JointKind::FIXED && j.kind != JointKind::REVOLUTE)) {
        ok = false;
        break;
      }
      auto line = knuckle_axis_along(mesh_of(j.child), mesh_of(j.parent), *n);
      double confidence = kLinkagePinConfidence;
      if (!line) {
        line = bore_line_closed(j, members, found, *n);
        confidence = kLinkageBoreConfidence;
      }
      if (!line) {
        ok = false;
        break;
      }
      JointPrediction pin = revolute_prediction(j.parent, j.child, line->axis, line->point, as_vector(j.origin_xyz),
                                                confidence, kSourceLinkagePin);
      pin.is_loop = j.is_loop;
      found.emplace_back(m.joint, std::move(pin));
    }
    if (!ok) continue;
    for (auto& [target, pin] : found) {
      *target = std::move(pin);
      ++changed;
    }
    for (const std::string& n : cycle)
      if (n != top) used.insert(n);
    if (members.size() != 5) continue;

    // Five pins: the one whose freezing leaves a parallelogram.
    const Vec3 u = n->unitOrthogonal(), v = n->cross(u);
    std::vector<Vec2> pivot;
    for (const Member& m : members) {
      const Vec3 p = as_vector(m.joint->origin_xyz);
      pivot.emplace_back(p.dot(u), p.dot(v));
    }
    std::optional<std::size_t> frozen;
    int parallelograms = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const Vec2 p1 = pivot[(k + 1) % 5], p2 = pivot[(k + 2) % 5], p3 = pivot[(k + 3) % 5], p4 = pivot[(k + 4) % 5];
      const double longest = std::max({(p2 - p1).norm(), (p3 - p2).norm(), (p4 - p3).norm(), (p1 - p4).norm()});
      if (!(longest > 0.0)) continue;
      // Opposite sides equal and parallel: p2 - p1 = p3 - p4 and p3 - p2 = p4 - p1.
      if (((p2 - p1) - (p3 - p4)).norm() <= kParallelogramTol * longest &&
          ((p3 - p2) - (p4 - p1)).norm() <= kParallelogramTol * longest) {
        ++parallelograms;
        frozen = k;
      }
    }
    // The loop's own joint stays a loop joint: freezing it would merge nothing.
    if (parallelograms != 1 || *frozen == 4) continue;
    JointPrediction& spring = *members[*frozen].joint;
    spring.kind = JointKind::FIXED;
    spring.axis.reset();
    spring.limits.reset();
    spring.mimic.reset();
    spring.source = std::string(kSourceParallelogramRigid);
    ++changed;
  }
  return changed;
}

}  // namespace kinemora::joints
