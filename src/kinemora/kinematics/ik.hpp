#pragma once
// Inverse kinematics for the web viewer: the joint positions that bring the
// tip of a URDF's serial chain to a point (position only, no orientation).
//
// The chain: it runs from the base link to the leaf with the most movable
// joints on the way, and of those the one whose tip the joints can move the
// most at the zero pose (the sum of its distances from the turning axes, one
// per slide): the tool end of an arm, also when the URDF's root is a middle
// link. Equal measures take the first leaf in document order. `base_elements` empty: the base is the first
// link that is no joint's child. Otherwise the first entry names the base
// link and the following entries name, alternately, the joint and the link
// the chain must take next (the same rule goes on after them). A
// link's tip is its centre of mass (its <inertial> origin), or its frame's
// origin when it has none: a frame origin lies on the axis of the joint that
// carries it, so that joint could never move it. Target and answer are in the base
// link's frame (the viewer's world frame), metres.
//
// The movable joints are the revolute, continuous and prismatic ones; fixed,
// floating and planar joints stay at zero and get no value. Revolute and
// prismatic joints with written limits are kept inside them. The solve is
// damped least squares with an adaptive damping (Levenberg-Marquardt), first
// from the zero pose (clamped into the limits), then from a fixed series of
// seeded starts until the tip is within 1e-7 m of the target; an unreachable
// target gives the closest pose found. Deterministic: the same file and
// target give the same answer.
//
// solve_ik returns one value per movable joint of the chain, base to tip
// (radians for revolute and continuous joints, metres for prismatic ones);
// a chain without a movable joint gives an empty list. Fails with
// std::runtime_error when the file cannot be read or holds no link,
// engine::UrdfParseError for text that is no URDF, std::invalid_argument for
// a base element the file does not have there, and for a target with a
// non-finite coordinate. Stateless; the file is read on every call.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace kinemora::kinematics {

// Whether inverse kinematics can run in this build: always, as the solver is
// built in.
bool ik_available() noexcept;

std::vector<double> solve_ik(const std::filesystem::path& urdf_path, const std::array<double, 3>& target_xyz,
                             const std::vector<std::string>& base_elements = {});

// The chain solve_ik walks: its base and tip links and the names of its
// movable joints, in the order of the answer's values.
struct IkChain {
  std::string base;
  std::string tip;
  std::array<double, 3> tip_point{};  // in the tip link's frame
  std::vector<std::string> movable_joints;
};
IkChain ik_chain(const std::string& urdf_text, const std::vector<std::string>& base_elements = {});

// The same on URDF text already read.
std::vector<double> solve_ik_text(const std::string& urdf_text, const std::array<double, 3>& target_xyz,
                                  const std::vector<std::string>& base_elements = {});

}  // namespace kinemora::kinematics
