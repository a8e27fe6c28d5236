#pragma once
// Planning groups of a MoveIt configuration, from the joint tree alone.
//
// Movable joints are the single-axis kinds (revolute, continuous,
// prismatic); other joints are walked through but belong to no chain. A
// joint's URDF name is assemble::joint_name ("j_" + child link). Every
// result follows the order of the joint list: ties go to what the
// depth-first walk from the root reaches first. Chains hold pointers into
// the caller's list (joints are told apart by identity, never by value), so
// the list must outlive them. A walk never enters a link already on its
// current path, so a joint list with a cycle still ends; a link with two
// parent joints is walked once per parent.
//
// Nothing here throws on its own.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::formats {

using JointChain = std::vector<const JointPrediction*>;  // root side first
using JointSet = std::unordered_set<const JointPrediction*>;

struct PlanningGroup {
  std::string name;
  std::vector<std::string> joints;               // URDF joint names, in group order
  std::optional<std::string> end_effector_link;  // limb groups only: the limb's tip link
  // Gripper groups only: the limb group that carries the gripper, the end
  // effector's parent group in the SRDF.
  std::optional<std::string> parent_group;
  // Gripper groups with a parent group only: the link of that limb the
  // gripper hangs from, the end effector's parent link. It is the limb's tip
  // unless the gripper is mounted further up (a limb whose last joint turns
  // a part beside the gripper, not the gripper); absent means the tip.
  std::optional<std::string> parent_link;
};

// The root link: the parent of the first joint whose parent is no joint's
// child; when every parent is a child, the first joint's parent. Absent for
// an empty list.
std::optional<std::string> kinematic_root(const std::vector<JointPrediction>& joints);

// The longest root-to-link run of movable joints (the earliest of equals).
JointChain longest_movable_chain(const std::vector<JointPrediction>& joints);

// One chain per leaf link (one the walk goes no further from) reached with at least
// one movable joint, in walk order; two leaves below the same movable joint
// give the same chain twice.
std::vector<JointChain> all_leaf_chains(const std::vector<JointPrediction>& joints);

// The leaf chains, each ended before its first hand joint when two or more
// joints stay before it (the arm ends where its hand is mounted; a chain of a
// gripper alone stays whole): a joint whose child link names a finger
// (finger, thumb, claw or jaw, lower-cased), or one of two or more movable
// joints leaving one link whose child links look like a gripper (see
// gripper_chain; the palm of a gripper whose parts name no finger), longest first (stable), each cut to the joints no
// earlier limb holds; a cut of fewer than two joints is dropped. The first
// limb is the longest chain, root joints included, except the shared_trunk's,
// which no limb holds; no joint is in two limbs.
std::vector<JointChain> movable_limbs(const std::vector<JointPrediction>& joints);

// The joints a left and a right limb share from the root before they part (a
// humanoid's waist under both arms): the longest prefix that two leaf chains
// (finger tails cut, as in movable_limbs) have in common while each goes on
// for two or more joints, the rest of one naming the left side and of the
// other the right, neither a finger. Empty when no two limbs part so.
JointChain shared_trunk(const std::vector<JointPrediction>& joints);

// "left_arm", "right_leg", "arm", ... from the chain's child link names:
// the side comes from whole words (split at every non-letter and at a
// lower-to-upper case step, so "shoulder_link_r" is right and "LeftArm" is
// left), the plainest kind that occurs deciding: "left" or "right", then a
// leg code (a side letter beside f, h or b: "LF", "RH", "FL", "HR"; or the
// second of two side letters, rear-left "RL"), then a lone "l" or "r", left
// before right among equals (a mirrored mesh's stem "hip_l" on the right
// hind leg "RH_hip" gives way to "RH"); the kind is the
// first of arm, leg, shoulder, hip, elbow, knee, wrist, ankle found
// anywhere in a lower-cased name (shoulder, elbow, wrist: arm; hip, knee,
// ankle: leg); without one, a child link naming a finger, thumb, claw or
// jaw makes the kind "finger" (a digit of a hand, never an arm). A side
// alone gives "<side>_arm"; neither gives absent.
std::optional<std::string> limb_name(const JointChain& chain);

// A movable chain near `arm_chain` whose last link looks like a gripper
// (its lower-cased name holds gripper, finger, claw, hand or jaw). The walk
// starts at `root` (when given and not empty), then at each child link of
// `arm_chain`, never enters a joint of `excluded` (the caller passes every
// limb), and keeps the longest chain found first. Empty when none.
JointChain gripper_chain(const std::vector<JointPrediction>& joints, const JointChain& arm_chain,
                         const std::optional<std::string>& root, const JointSet& excluded);

// "all_joints" (every movable joint, list order), one group per limb
// ("arm" for a single limb; "<side>_finger" for each of three or more limbs
// of at most four joints that hang from one link and whose names give one
// side and no kind, the digits of one hand; else limb_name or
// "chain_<position>"; made unique with "_2", "_3", ...), then one gripper group per limb that has a
// hand or a gripper chain ("gripper", or "<limb group>_gripper"). A limb's
// hand is every movable joint of no limb that hangs below it through a
// hand joint (as in movable_limbs; that joint or one between it and the limb; list order,
// mimic followers included): all the fingers, not one of them. A limb
// without one takes its gripper_chain. Both exclude every limb and every
// earlier gripper group, so the groups other than "all_joints" never share
// a joint. A gripper group whose every joint hangs below a link the limb
// moves names that limb as its parent group (the end effector the SRDF
// writes), and as its parent link the limb link nearest the root that one
// of its joints hangs below; one found from the root, beside the limb,
// names none. The shared_trunk, when there is one, comes last as the group
// "torso" (made unique as the limbs are), its tip the trunk's last link. A
// mimic follower stays only in a group that holds its leader (a
// limb group that loses its last joint so ends at the child of the joint now
// last), and a group left empty goes. Empty when no joint is movable.
std::vector<PlanningGroup> build_planning_groups(const std::vector<JointPrediction>& joints);

// The URDF names of the mimic followers: MoveIt moves each with its leader
// and never sets one on its own.
std::set<std::string> mimic_follower_names(const std::vector<JointPrediction>& joints);

// The URDF names of the movable joints marked passive (`actuated` false) that
// follow no leader: nothing drives them, so no controller commands them.
std::set<std::string> passive_joint_names(const std::vector<JointPrediction>& joints);

// {"name", "joints", "endEffectorLink", "parentGroup" and "parentLink" (each only when present)}.
Json to_json(const PlanningGroup& group);

}  // namespace kinemora::formats
