/*
 * Maps joint types to and from their names, and provides the copying and lookup helpers of the
 * model records. One table serves all three name functions, so a new joint type needs a row there
 * as well as its enumerator.
 */
#include "kinemora/engine/model.hpp"

#include <array>
#include <utility>

namespace kinemora::engine {
namespace {

struct TypeNames {
  JointType type;
  std::string_view urdf;
  std::string_view member;
};

constexpr std::array<TypeNames, 6> kTypeNames = {{
    {JointType::FIXED, "fixed", "FIXED"},
    {JointType::REVOLUTE, "revolute", "REVOLUTE"},
    {JointType::CONTINUOUS, "continuous", "CONTINUOUS"},
    {JointType::PRISMATIC, "prismatic", "PRISMATIC"},
    {JointType::FLOATING, "floating", "FLOATING"},
    {JointType::PLANAR, "planar", "PLANAR"},
}};

}  // namespace

std::string_view to_string(JointType type) noexcept {
  for (const auto& t : kTypeNames) {
    if (t.type == type) return t.urdf;
  }
  // Reached only by a value that has no row in the table; noexcept leaves no way to report it.
  return "fixed";
}

std::string_view member_name(JointType type) noexcept {
  for (const auto& t : kTypeNames) {
    if (t.type == type) return t.member;
  }
  return "FIXED";
}

std::optional<JointType> joint_type_from_string(std::string_view urdf_type) noexcept {
  for (const auto& t : kTypeNames) {
    // Exact, case-sensitive match: "Revolute" finds nothing.
    if (t.urdf == urdf_type) return t.type;
  }
  return std::nullopt;
}

bool is_single_dof(JointType type) noexcept {
  return type == JointType::REVOLUTE || type == JointType::CONTINUOUS || type == JointType::PRISMATIC;
}

// The original stays unchanged; passing std::nullopt removes the limits from the copy.
Joint Joint::with_limits(std::optional<JointLimits> new_limits) const {
  Joint copy = *this;
  copy.limits = std::move(new_limits);
  return copy;
}

Joint Joint::with_dynamics(std::optional<JointDynamics> new_dynamics) const {
  Joint copy = *this;
  copy.dynamics = std::move(new_dynamics);
  return copy;
}

// Linear search. The pointer refers into `links`, so adding links or replacing the sequence can
// leave it dangling.
const Link* Robot::find_link(std::string_view link_name) const noexcept {
  for (const auto& link : links) {
    if (link.name == link_name) return &link;
  }
  return nullptr;
}

const Joint* Robot::find_joint(std::string_view joint_name) const noexcept {
  for (const auto& joint : joints) {
    if (joint.name == joint_name) return &joint;
  }
  return nullptr;
}

}  // namespace kinemora::engine
