#pragma once
// Whether a robot stands on a base welded to the world, read as an engineer
// reads the assembly rather than from the keyword vote alone.
//
// stands_on_fixed_base(parts, joints, robot_class): false for a robot that
// moves about: a part named as a wheel or a caster (the base rolls), two or
// more parts named for a knee, an ankle, a thigh, a shank or a calf (it
// stands on legs, though its arm words outvote them), or a
// class of the vote (classify_from_parts_and_joints) that walks, rolls or
// flies (quadruped, humanoid, leg, wheeled, drone). Otherwise true for an
// "arm" whose base carries no second chain of two or more movable joints
// beside its longest chain (a mast or a second limb makes a mobile or a
// dual-limb robot of it), and for a "gripper" or "other" robot that is one
// serial chain: its longest chain of movable joints holds `min` or more
// joints (three for a gripper class, as the vote calls an arm carrying a
// hand a gripper; two otherwise, a pendulum or a pan-tilt unit) and nothing
// movable leaves a link of its base (the links from the root to the parent
// of that chain's first movable joint). The digits of a hand part at the
// palm and keep it free; the fingers of an arm part at its tip and do not.
//
// serial_base_chain(joints): that longest chain's movable joint count and
// the most movable joints of any other chain that leaves its base.
// Pure; a cycle in the joint list ends the walk.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::schema {

struct BaseChain {
  int movable = 0;  // movable joints of the longest chain from the root
  int beside = 0;   // the most movable joints of another chain leaving its base
};

BaseChain serial_base_chain(const std::vector<JointPrediction>& joints);

bool stands_on_fixed_base(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                          const std::optional<std::string>& robot_class);

}  // namespace kinemora::schema
