/*
 * Labels the contacts between a robot's parts with the true motion between them. robot_bodies
 * first folds links held by fixed joints into bodies named after their top link. contact_pairs
 * then runs the contact stage on the parts, maps the two parts of a contact to their bodies and
 * tests, in this order, for one shared body, a direct joint, a chain of joints and no joint. Part
 * names must equal link names, because they are the key into body_of.
 */
#include "kinemora/trainsets/contact_pairs.hpp"

#include <cmath>
#include <set>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/joints/infer.hpp"

namespace kinemora::trainsets {

RobotBodies robot_bodies(const std::vector<std::pair<std::string, std::string>>& fixed_child_parent,
                         std::vector<benchmark::GroundTruthJoint> moving) {
  std::map<std::string, std::string> parent_of;
  // emplace keeps the first parent when a child is listed twice, so the order of the caller's list
  // decides which one counts.
  for (const auto& [child, parent] : fixed_child_parent) parent_of.emplace(child, parent);
  RobotBodies out;
  out.joints = std::move(moving);
  const auto top = [&](std::string link) {
    // A cycle of fixed joints (a malformed file) stops where it closes.
    std::set<std::string> seen{link};
    for (auto it = parent_of.find(link); it != parent_of.end() && seen.insert(it->second).second;
         it = parent_of.find(link))
      link = it->second;
    return link;
  };
  // Both ends are entered, so a top link maps to itself. With camera fixed to head and head fixed
  // to torso, top(camera) steps to head and then torso, and all three links get the body torso.
  for (const auto& [child, parent] : fixed_child_parent) {
    out.body_of[child] = top(child);
    out.body_of[parent] = top(parent);
  }
  return out;
}

std::string_view relation_name(PairRelation relation) {
  switch (relation) {
    case PairRelation::Joint: return "joint";
    case PairRelation::JointChain: return "joint chain";
    case PairRelation::OneBody: return "one body";
    case PairRelation::NoJoint: break;
  }
  return "no joint";
}

std::vector<ContactPair> contact_pairs(const std::vector<AssemblyPart>& parts, const RobotBodies& bodies) {
  if (parts.size() < 2) return {};
  const std::vector<geometry::MeshRef> meshes = joints::part_meshes(parts);
  const features::ContactTree tree = features::build_contact_tree(parts, meshes, {.return_loops = true});
  std::map<std::pair<std::string, std::string>, const benchmark::GroundTruthJoint*> joint_of;
  for (const auto& j : bodies.joints) {
    const std::string p = bodies.body(j.parent), c = bodies.body(j.child);
    // The key holds the two body names in sorted order, so a joint is found whichever side a
    // contact names first. The pointers refer into bodies.joints, which must outlive this map.
    if (p != c) joint_of.emplace(std::minmax(p, c), &j);
  }
  // The first joint of a path of joints from body `from` to body `to`
  // through bodies that carry no part, breadth first in joint order.
  std::set<std::string> carrying;
  for (const auto& p : parts) carrying.insert(bodies.body(p.mesh.name));
  std::map<std::string, std::vector<std::pair<std::string, const benchmark::GroundTruthJoint*>>> next;
  for (const auto& j : bodies.joints) {
    const std::string p = bodies.body(j.parent), c = bodies.body(j.child);
    if (p == c) continue;
    next[p].emplace_back(c, &j);
    next[c].emplace_back(p, &j);
  }
  const auto chain = [&](const std::string& from, const std::string& to) -> const benchmark::GroundTruthJoint* {
    // Maps each body reached to the joint that left `from` on the way to it. For A-x by j1, x-y by
    // j2 and y-B by j3, x and y both store j1, and j1 is returned when B turns up.
    std::map<std::string, const benchmark::GroundTruthJoint*> first{{from, nullptr}};
    std::vector<std::string> queue{from};
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const auto it = next.find(queue[i]);
      if (it == next.end()) continue;
      for (const auto& [body, joint] : it->second) {
        if (first.count(body)) continue;
        const auto* lead = queue[i] == from ? joint : first.at(queue[i]);
        if (body == to) return lead;
        first.emplace(body, lead);
        // A body that carries a part is recorded but not expanded, so no path runs through it.
        if (!carrying.count(body)) queue.push_back(body);
      }
    }
    return nullptr;
  };
  std::vector<ContactPair> out;
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  const auto add = [&](const features::ContactEdge& e) {
    // Fallback edges have no finite distance and drop out here. The index pair is sorted before
    // the lookup, so a contact seen again from its other end is not added twice.
    if (!std::isfinite(e.distance) || !seen.insert(std::minmax(e.parent_index, e.child_index)).second) return;
    ContactPair pair;
    pair.label.parent = parts[static_cast<std::size_t>(e.parent_index)].mesh.name;
    pair.label.child = parts[static_cast<std::size_t>(e.child_index)].mesh.name;
    pair.interface_xyz = e.interface_xyz;
    const std::string p = bodies.body(pair.label.parent), c = bodies.body(pair.label.child);
    const auto joint = joint_of.find(std::minmax(p, c));
    if (p == c) {
      pair.relation = PairRelation::OneBody;
      pair.label.joint_type = "fixed";
    } else if (joint != joint_of.end()) {
      pair.relation = PairRelation::Joint;
      pair.label.joint_type = joint->second->joint_type;
      pair.label.world_axis = joint->second->world_axis;
      pair.label.world_origin = joint->second->world_origin;
      pair.label.limits = joint->second->limits;
      pair.label.actuated = joint->second->actuated;
    } else if (const auto* lead = chain(p, c)) {
      pair.relation = PairRelation::JointChain;
      pair.label.joint_type = lead->joint_type;
    } else {
      pair.relation = PairRelation::NoJoint;
      pair.label.joint_type = "fixed";
    }
    out.push_back(std::move(pair));
  };
  // Tree edges go first: a pair that is also a loop keeps the tree's orientation.
  for (const auto& e : tree.edges) add(e);
  for (const auto& e : tree.loops) add(e);
  return out;
}

}  // namespace kinemora::trainsets
