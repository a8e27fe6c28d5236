#pragma once
// The robot model: links (visuals, collisions, inertial) and the joints that
// connect them, as a URDF describes them.
//
// Frames: a joint's `origin` places the joint frame in the parent link's
// frame; at zero position the child link's frame is the joint frame. A
// joint's `axis` is in the joint frame. Visual, collision and inertial
// origins are in their link's frame. Orientations are roll, pitch, yaw about
// the fixed x, y, z axes, in radians. Units: metres, radians, kilograms,
// kg*m^2, N or N*m for effort, m/s or rad/s for velocity.
//
// All records are plain values. Joint records are treated as immutable by
// the passes that change a finished model: they make a copy with new limits
// or dynamics (with_limits, with_dynamics) and replace the model's whole
// `joints` sequence. Nothing here checks the model; validate_robot does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/engine/inertia.hpp"
#include "kinemora/engine/shapes.hpp"
#include "kinemora/models.hpp"

namespace kinemora::engine {

struct Pose {
  Triple xyz{0.0, 0.0, 0.0};
  Triple rpy{0.0, 0.0, 0.0};
  bool operator==(const Pose&) const = default;
};

struct Visual {
  Geometry geometry;
  Pose origin;
  std::optional<std::string> name;
  std::optional<Material> material;
  bool operator==(const Visual&) const = default;
};

struct Collision {
  Geometry geometry;
  Pose origin;
  std::optional<std::string> name;
  bool operator==(const Collision&) const = default;
};

// Mass and inertia; `origin` is the centre of mass (and the tensor's axes)
// in the link frame, `inertia` taken about that centre.
struct Inertial {
  double mass = 0.0;
  Pose origin;
  InertiaTensor inertia;
  bool operator==(const Inertial&) const = default;
};

struct Link {
  std::string name;
  std::vector<Visual> visuals;
  std::vector<Collision> collisions;
  std::optional<Inertial> inertial;
  bool operator==(const Link&) const = default;
};

// Joint types; to_string gives the URDF type name.
enum class JointType { FIXED, REVOLUTE, CONTINUOUS, PRISMATIC, FLOATING, PLANAR };

std::string_view to_string(JointType type) noexcept;        // "revolute"
std::string_view member_name(JointType type) noexcept;      // "REVOLUTE"
std::optional<JointType> joint_type_from_string(std::string_view urdf_type) noexcept;
// Revolute, continuous and prismatic: one degree of freedom along `axis`.
bool is_single_dof(JointType type) noexcept;

// Position range (absent for a continuous joint) and actuator bounds.
struct JointLimits {
  std::optional<double> lower;
  std::optional<double> upper;
  double effort = 0.0;
  double velocity = 0.0;
  bool operator==(const JointLimits&) const = default;
};

struct JointDynamics {
  double damping = 0.0;
  double friction = 0.0;
  bool operator==(const JointDynamics&) const = default;
};

// This joint's position = multiplier * position of `joint` + offset.
struct JointMimic {
  std::string joint;
  double multiplier = 1.0;
  double offset = 0.0;
  bool operator==(const JointMimic&) const = default;
};

struct Joint {
  std::string name;
  JointType type = JointType::FIXED;
  std::string parent;
  std::string child;
  Pose origin;
  std::optional<Triple> axis;  // absent for fixed joints
  std::optional<JointLimits> limits;
  std::optional<JointDynamics> dynamics;
  std::optional<JointMimic> mimic;

  Joint with_limits(std::optional<JointLimits> new_limits) const;
  Joint with_dynamics(std::optional<JointDynamics> new_dynamics) const;
  bool operator==(const Joint&) const = default;
};

struct Robot {
  std::string name;
  std::vector<Link> links;
  std::vector<Joint> joints;

  // First record of that name, or nullptr.
  const Link* find_link(std::string_view link_name) const noexcept;
  const Joint* find_joint(std::string_view joint_name) const noexcept;
  bool operator==(const Robot&) const = default;
};

}  // namespace kinemora::engine
