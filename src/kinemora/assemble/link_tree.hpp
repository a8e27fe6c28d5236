#pragma once
// The link tree of a robot model: which joints count, which part is the root,
// where every link frame sits, in what order links are built, and whether the
// root is welded to a "world" link. The URDF build and every exporter take
// these answers from plan_link_tree, so they cannot disagree.
//
// Link frames are world-space positions with no rotation of their own: the
// root's frame is the world origin; a link reached through an articulated
// joint (any kind but FIXED) has its frame at that joint's `origin_xyz` (the
// hinge point, world frame); a link reached through a FIXED joint shares its
// parent's frame, unless the joint is `origin_placed` (an origin set in
// review), when it too sits at `origin_xyz`. A joint origin is child frame minus parent frame; a world
// mesh sits in its link at minus the frame, a world point at point minus frame.
//
// A joint frame turned by its `origin_rpy` (R) turns its child link's frame
// too. What turns with it at joint value zero is the joint's `child_turn`
// (W, world directions; absent: W = R, the whole subtree turns, as a unit's
// calibrated zero offset turns it). The link then has the turn Q = R^T W: a
// world point p sits in it at Q (p - frame), and a joint below it, of world
// origin o and frame turn R', sits at Q (o - frame) turned by Q R'. A frame a
// person re-oriented carries nothing (W = identity): every mesh and every
// link below stays where the CAD put it. A link whose Q is the identity has
// no entry in `turn`, so a robot without turned joint frames is written as
// translations only, to the digit.
//
// At joint value zero the URDF sets each link frame where its joint origins
// put it, composed from the root: a link below a turned joint frame is
// turned and moved with it, so it is no longer at its `frame`. `placed`
// holds those links: the frame's world rotation and origin. A writer that
// states links or joints in world terms (a model frame, a stage) takes them
// from here, so its file puts every mesh and axis where the URDF does; the
// links with no entry sit at their `frame`, unturned.
//
// plan_link_tree(parts, joints, robot_class, static_base):
//   - accepts joints in list order, skipping those whose parent or child is no
//     part name and no massless link, whose parent equals the child, or whose
//     child already has an accepted joint (first joint per child wins); a
//     massless link is a name no part holds that is the child of one joint
//     and the parent of another (a link between two axes of a compound joint:
//     no geometry, a token mass);
//   - root = the first part that is no accepted joint's child, else the first
//     part (its own accepted joint is then unused);
//   - frames and build order come from a breadth-first walk from the root,
//     children in acceptance order; a link met twice (a cycle) is skipped;
//   - every part the walk does not reach hangs from the root by a FIXED joint
//     tagged "assemble:reparent-fallback" at the root's frame, in part order;
//   - anchor = static_base when given, else whether the robot stands on a
//     fixed base (schema::stands_on_fixed_base over the parts and joints as
//     passed).
//   When two parts share a name the later one is the part of that name.
//   Throws std::out_of_range for an empty part list. Pure; any thread.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::assemble {

using geometry::Mat3;
using geometry::Vec3;

inline constexpr const char* kWorldLink = "world";
inline constexpr const char* kReparentSource = "assemble:reparent-fallback";


// a - b and -a, component-wise.
Triple sub(const Triple& a, const Triple& b) noexcept;
Triple neg(const Triple& a) noexcept;

// Insertion-ordered map from child link name to the joint that attaches it.
struct JointsByChild {
  std::vector<std::string> order;
  std::unordered_map<std::string, JointPrediction> by_child;

  const JointPrediction& at(const std::string& child) const { return by_child.at(child); }
  bool contains(const std::string& child) const { return by_child.count(child) != 0; }
  // Inserts, or replaces the joint of a child already present (its place stays).
  void set(const std::string& child, JointPrediction joint);
};

using ChildrenMap = std::unordered_map<std::string, std::vector<std::string>>;

struct Frames {
  std::unordered_map<std::string, Triple> frame;
  std::vector<std::string> order;  // root first, breadth-first
};

// Breadth-first frames from `root_name`. A child without an entry in
// `joint_by_child` throws std::out_of_range. A name met a second time is
// skipped, so the walk ends on cyclic input.
Frames compute_frames(const std::string& root_name, const ChildrenMap& children, const JointsByChild& joint_by_child);

// Whether the robot is welded to the world (schema::stands_on_fixed_base).
bool should_anchor_to_world(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                            const std::optional<std::string>& robot_class);

// A link frame in the world at joint value zero.
struct Placement {
  Mat3 rotation;
  Vec3 origin;
};

struct LinkTree {
  // Whether the link is a massless one (no part behind it).
  bool is_massless(const std::string& name) const { return massless.count(name) != 0; }
  std::string root_name;
  std::unordered_map<std::string, std::size_t> part_index;  // name -> index into parts (last wins)
  std::unordered_set<std::string> massless;  // links that are no part (compound joints)
  JointsByChild joint_by_child;  // accepted joints plus re-parenting joints
  ChildrenMap children;          // accepted joints only, acceptance order
  std::unordered_map<std::string, Triple> frame;
  std::unordered_map<std::string, Mat3> turn;  // Q of each turned link (above); none for the rest
  std::unordered_map<std::string, Placement> placed;  // links the URDF sets off their frame (above)
  std::vector<std::string> order;  // build order: root's tree breadth-first, then re-parented parts
  bool anchor = false;

  // Q of the link, or null when it is unturned.
  const Mat3* turn_of(const std::string& name) const;
  // Where the world point `p` sits in the link's frame.
  Triple local_point(const std::string& name, const Triple& p) const;
  // The joint origin of the link `child` in its parent's frame and the
  // rotation it carries (none when it is noise-level zero). A joint written
  // as a chain of simpler joints carries a rotation only to undo its
  // parent's turn: no chain joint carries a frame rotation of its own.
  std::pair<Triple, std::optional<Triple>> joint_origin(const std::string& child) const;

  // Where the URDF sets the link frame at joint value zero, or null when it
  // sits at its `frame`, unturned.
  const Placement* placement_of(const std::string& name) const;
  // That frame's world origin, and its world rotation (none at noise level).
  Triple world_origin(const std::string& name) const;
  std::optional<Triple> world_rpy(const std::string& name) const;
  // Where the link's world (CAD) point `p` and direction `d` lie at joint
  // value zero; unchanged, to the digit, on a link neither placed nor turned.
  Triple placed_point(const std::string& name, const Triple& p) const;
  Triple placed_direction(const std::string& name, const Triple& d) const;
  // Where a point of the world at joint value zero sits in the link's frame.
  Triple frame_point(const std::string& name, const Triple& x) const;
};

// A displacement `d` in world directions read in a link of turn `turn` (Q d),
// and an orientation `rpy` in world directions read so (Q R); both as given
// for an unturned link (null).
Triple turned_point(const Mat3* turn, const Triple& d);
Triple turned_rpy(const Mat3* turn, const Triple& rpy);

// The world direction of the joint's axis (its axis is in its own frame,
// turned by origin_rpy); the axis as it stands when the frame is unturned.
std::optional<Triple> world_axis(const JointPrediction& joint);

LinkTree plan_link_tree(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                        const std::optional<std::string>& robot_class = std::nullopt,
                        std::optional<bool> static_base = std::nullopt);

}  // namespace kinemora::assemble
