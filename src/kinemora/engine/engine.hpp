#pragma once
// The robot-model engine in one include: the robot model and its builder,
// inertia tensors and mesh inertia, the validator, and URDF text writing and
// reading. It is the only area that knows these types; every other area
// reaches robot models through the names below.
//
//   RobotBuilder, LinkBuilder (and their option structs)   builder.hpp
//   Robot, Link, Joint, JointType, JointLimits,
//   JointDynamics, JointMimic, Pose, Visual, Collision,
//   Inertial                                               model.hpp
//   Material, Color, box, cylinder, sphere, mesh           shapes.hpp
//   InertiaTensor, calculate_mesh_inertia_from_triangles   inertia.hpp
//   validate_robot, Severity, ValidationIssue              validate.hpp
//   RobotModelError, RobotPhysicsError, UrdfParseError     errors.hpp
//   to_urdf_text, urdf_banner                              urdf_writer.hpp
//   parse_urdf_text, read_urdf                             urdf_reader.hpp
#include <string_view>

#include "kinemora/engine/builder.hpp"
#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/inertia.hpp"
#include "kinemora/engine/model.hpp"
#include "kinemora/engine/shapes.hpp"
#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/engine/urdf_writer.hpp"
#include "kinemora/engine/validate.hpp"

namespace kinemora::engine {

// Which robot-model implementation is in use; informational only.
inline constexpr std::string_view BACKEND = "kinemora-engine";

}  // namespace kinemora::engine
