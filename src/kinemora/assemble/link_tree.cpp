/*
 * Turns a flat list of parts and joints into a rooted tree with world frames, link turns and
 * joint-zero placements. plan_link_tree fills one LinkTree in stages, each reading what earlier
 * ones stored: accepted joints, root, frames and build order, fallback joints, turns, then
 * placements. The LinkTree queries change nothing, but joint_origin and placement_of are also
 * called while the tree is being filled, so the order of the stages matters. Names absent from
 * `turn` and `placed` take shortcuts past the matrix arithmetic, which keeps unrotated links free
 * of rounding.
 */
#include "kinemora/assemble/link_tree.hpp"

#include <cmath>
#include <deque>
#include <stdexcept>
#include <unordered_set>

#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/schema/fixed_base.hpp"

namespace kinemora::assemble {


Triple sub(const Triple& a, const Triple& b) noexcept { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Triple neg(const Triple& a) noexcept { return {-a[0], -a[1], -a[2]}; }

// A name enters `order` only on its first insertion, so replacing a joint leaves no duplicate
// there. plan_link_tree relies on this when a fallback joint takes over from an accepted one.
void JointsByChild::set(const std::string& child, JointPrediction joint) {
  auto it = by_child.find(child);
  if (it == by_child.end()) {
    order.push_back(child);
    by_child.emplace(child, std::move(joint));
  } else {
    it->second = std::move(joint);
  }
}

Frames compute_frames(const std::string& root_name, const ChildrenMap& children, const JointsByChild& joint_by_child) {
  Frames out;
  out.frame[root_name] = {0.0, 0.0, 0.0};
  out.order.push_back(root_name);
  std::deque<std::string> queue{root_name};
  while (!queue.empty()) {
    const std::string parent = queue.front();
    queue.pop_front();
    auto kids = children.find(parent);
    if (kids == children.end()) continue;
    for (const auto& child : kids->second) {
      // Looked up before the cycle check, so a child with no joint throws even when its frame is
      // already placed.
      const JointPrediction& joint = joint_by_child.at(child);
      if (out.frame.count(child)) continue;  // cycle through an already placed link
      // A joint that is neither movable nor origin_placed hands the parent's frame down: a run of
      // such joints below a hinge at (1, 0, 0) leaves their links at (1, 0, 0) too.
      out.frame[child] = is_movable(joint.kind) || joint.origin_placed ? joint.origin_xyz : out.frame.at(parent);
      out.order.push_back(child);
      queue.push_back(child);
    }
  }
  return out;
}

namespace {

Vec3 vec(const Triple& t) { return {t[0], t[1], t[2]}; }
Triple triple(const Vec3& v) { return {v[0], v[1], v[2]}; }

// The joint frame's own rotation as the model writes it: none for a chain
// of simpler joints, none at noise level.
std::optional<Mat3> frame_rotation(const JointPrediction& joint) {
  if (is_chain_kind(joint.kind)) return std::nullopt;
  const std::optional<Triple> rpy = joint_rpy(joint);
  if (!rpy) return std::nullopt;
  return geometry::rpy_to_matrix(*rpy);
}

bool noise_level(const Triple& rpy) {
  for (double v : rpy)
    if (std::abs(v) > kRpyEps) return false;
  return true;
}

// Q = R^T W of the joint's child link; none when it is the identity (also
// when the whole frame turn carries the child, as it does by default).
std::optional<Mat3> child_link_turn(const JointPrediction& joint) {
  // With no child_turn W equals R, so Q = R^T R is the identity and needs no entry.
  if (!joint.child_turn) return std::nullopt;
  const std::optional<Mat3> r = frame_rotation(joint);
  // A child_turn at noise level counts as W = identity: the frame turns but the child stays put.
  // With R a quarter turn about z, Q is R^T, and a point at (1, 0, 0) from the frame reads (0, -1,
  // 0) in the link.
  const bool carried = !is_chain_kind(joint.kind) && !noise_level(*joint.child_turn);
  if (!r && !carried) return std::nullopt;
  const Mat3 w = carried ? geometry::rpy_to_matrix(*joint.child_turn) : Mat3::Identity();
  const Mat3 q = r ? Mat3(r->transpose() * w) : w;
  // When R and W cancel out only rounding is left. Dropping it matters because the mere presence
  // of an entry in `turn` switches later queries to matrix arithmetic.
  if ((q - Mat3::Identity()).cwiseAbs().maxCoeff() <= kRpyEps) return std::nullopt;
  return q;
}

}  // namespace

// Takes a displacement, not a position: the link frame must already be subtracted, as local_point
// does.
Triple turned_point(const Mat3* turn, const Triple& d) { return turn ? triple(*turn * vec(d)) : d; }

Triple turned_rpy(const Mat3* turn, const Triple& rpy) {
  return turn ? geometry::matrix_to_rpy(*turn * geometry::rpy_to_matrix(rpy)) : rpy;
}

std::optional<Triple> world_axis(const JointPrediction& joint) {
  if (!joint.axis) return std::nullopt;
  const std::optional<Mat3> r = frame_rotation(joint);
  return r ? triple(*r * vec(*joint.axis)) : *joint.axis;
}

// The pointer aims into `turn`, so it is valid only while the tree lives and keeps that entry.
const Mat3* LinkTree::turn_of(const std::string& name) const {
  const auto it = turn.find(name);
  return it == turn.end() ? nullptr : &it->second;
}

Triple LinkTree::local_point(const std::string& name, const Triple& p) const {
  return turned_point(turn_of(name), sub(p, frame.at(name)));
}

// The child-minus-parent offset is in world directions, so the parent's Q turns it, and the
// joint's rotation becomes Q R. The child's own turn plays no part. Below an unturned parent
// joint_rpy is returned as it is, with no round trip through a matrix. A name without a joint
// throws std::out_of_range.
std::pair<Triple, std::optional<Triple>> LinkTree::joint_origin(const std::string& child) const {
  const JointPrediction& joint = joint_by_child.at(child);
  const Triple xyz = local_point(joint.parent, frame.at(child));
  const Mat3* q = turn_of(joint.parent);
  if (!q) return {xyz, is_chain_kind(joint.kind) ? std::nullopt : joint_rpy(joint)};
  const std::optional<Mat3> r = frame_rotation(joint);
  const Triple rpy = geometry::matrix_to_rpy(r ? Mat3(*q * *r) : *q);
  if (noise_level(rpy)) return {xyz, std::nullopt};
  return {xyz, rpy};
}

const Placement* LinkTree::placement_of(const std::string& name) const {
  const auto it = placed.find(name);
  return it == placed.end() ? nullptr : &it->second;
}

Triple LinkTree::world_origin(const std::string& name) const {
  const Placement* p = placement_of(name);
  return p ? triple(p->origin) : frame.at(name);
}

std::optional<Triple> LinkTree::world_rpy(const std::string& name) const {
  const Placement* p = placement_of(name);
  if (!p) return std::nullopt;
  const Triple rpy = geometry::matrix_to_rpy(p->rotation);
  if (noise_level(rpy)) return std::nullopt;
  return rpy;
}

// A link can be turned but not placed, when child_turn is set and the joint frame has no rotation.
// Its points then turn about its unmoved `frame`.
Triple LinkTree::placed_point(const std::string& name, const Triple& p) const {
  const Placement* at = placement_of(name);
  if (!at && !turn_of(name)) return p;
  const Vec3 local = vec(local_point(name, p));
  return at ? triple(at->origin + at->rotation * local) : triple(vec(frame.at(name)) + local);
}

Triple LinkTree::placed_direction(const std::string& name, const Triple& d) const {
  const Placement* at = placement_of(name);
  const Triple local = turned_point(turn_of(name), d);
  return at ? triple(at->rotation * vec(local)) : local;
}

// `x` is already where the point lies at joint value zero, so only the placement is undone and the
// link's Q is not applied, unlike in local_point. The transpose serves as the inverse of the
// rotation.
Triple LinkTree::frame_point(const std::string& name, const Triple& x) const {
  const Placement* at = placement_of(name);
  if (!at) return sub(x, frame.at(name));
  return triple(at->rotation.transpose() * (vec(x) - at->origin));
}

bool should_anchor_to_world(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                            const std::optional<std::string>& robot_class) {
  return schema::stands_on_fixed_base(parts, joints, robot_class);
}

LinkTree plan_link_tree(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                        const std::optional<std::string>& robot_class, std::optional<bool> static_base) {
  if (parts.empty()) throw std::out_of_range("cannot build a robot model without parts");
  LinkTree tree;
  for (std::size_t i = 0; i < parts.size(); ++i) tree.part_index[parts[i].mesh.name] = i;

  std::unordered_set<std::string> parents_seen;
  for (const auto& j : joints) parents_seen.insert(j.parent);
  for (const auto& j : joints)
    if (!tree.part_index.count(j.child) && parents_seen.count(j.child)) tree.massless.insert(j.child);
  const auto is_link = [&](const std::string& name) {
    return tree.part_index.count(name) != 0 || tree.massless.count(name) != 0;
  };
  std::vector<std::string> accepted;
  for (const auto& j : joints) {
    if (!is_link(j.parent) || !is_link(j.child)) continue;
    if (j.parent == j.child || tree.joint_by_child.contains(j.child)) continue;
    tree.joint_by_child.set(j.child, j);
    accepted.push_back(j.child);
  }
  for (const auto& child : accepted) tree.children[tree.joint_by_child.at(child).parent].push_back(child);

  tree.root_name = parts.front().mesh.name;
  for (const auto& p : parts) {
    if (!tree.joint_by_child.contains(p.mesh.name)) {
      tree.root_name = p.mesh.name;
      break;
    }
  }

  Frames frames = compute_frames(tree.root_name, tree.children, tree.joint_by_child);
  tree.frame = std::move(frames.frame);
  tree.order = std::move(frames.order);
  std::unordered_set<std::string> reached(tree.order.begin(), tree.order.end());
  // With root A and joints B to C and C to B, the walk reaches neither B nor C, so both hang
  // directly from A and their accepted joints are replaced. `children` is not updated, so the
  // final parent is the one in joint_by_child. Adding the name to `reached` keeps a repeated part
  // name from entering the order twice.
  for (const auto& p : parts) {
    const std::string& name = p.mesh.name;
    if (reached.count(name)) continue;
    JointPrediction j;
    j.parent = tree.root_name;
    j.child = name;
    j.kind = JointKind::FIXED;
    j.source = kReparentSource;
    tree.joint_by_child.set(name, std::move(j));
    tree.frame[name] = tree.frame.at(tree.root_name);
    tree.order.push_back(name);
    reached.insert(name);
  }

  // Turns are completed before any placement because joint_origin reads the parent's turn. The
  // root is skipped since, in a cycle, it can still hold an accepted joint that the tree does not
  // use.
  for (const auto& name : tree.order) {
    if (name == tree.root_name || !tree.joint_by_child.contains(name)) continue;
    if (auto q = child_link_turn(tree.joint_by_child.at(name))) tree.turn.emplace(name, *q);
  }
  // The URDF's own joint origins composed from the root, parents first (the
  // build order is breadth-first), for the links a rotation reaches.
  for (const auto& name : tree.order) {
    if (name == tree.root_name) continue;
    const std::string& parent = tree.joint_by_child.at(name).parent;
    const Placement* above = tree.placement_of(parent);
    const auto [xyz, rpy] = tree.joint_origin(name);
    // Under an unplaced parent, a joint without rotation leaves the link exactly at its `frame`,
    // so no entry is made.
    if (!above && !rpy) continue;
    const Mat3 rotation = above ? above->rotation : Mat3::Identity();
    const Vec3 origin = above ? above->origin : vec(tree.frame.at(parent));
    const Mat3 own = rpy ? geometry::rpy_to_matrix(*rpy) : Mat3::Identity();
    // Take A at (1, 0, 0), turned a quarter about z, and B below it with frame (2, 0, 0). Without
    // a child_turn B's offset stays (1, 0, 0) and B lands at (1, 1, 0). With a zero child_turn the
    // offset reads (0, -1, 0) in A, and the rotation brings B back to (2, 0, 0).
    tree.placed.emplace(name, Placement{rotation * own, origin + rotation * vec(xyz)});
  }
  tree.anchor = static_base ? *static_base : should_anchor_to_world(parts, joints, robot_class);
  return tree;
}

}  // namespace kinemora::assemble
