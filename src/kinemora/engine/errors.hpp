#pragma once
// Errors of the robot-model engine.
//
// They sit outside the KinemoraError hierarchy: they report a robot model
// that a caller assembled or supplied wrongly, not a user's input file.
// what() is the message a person should read.
//
// - RobotModelError: the model cannot be assembled as asked (a parent link
//   that does not exist, a link name used twice, a link without its joint),
//   or a built model fails its structural check.
// - RobotPhysicsError: a value that no physical body can have (an inertia
//   tensor that is not positive definite or breaks the triangle inequality,
//   a non-positive geometry size). Its text states the reason only, so a
//   caller can prefix it with the link it belongs to.
// - UrdfParseError: URDF text that is not well-formed XML or not a robot
//   description; the message names the problem and where it is.
#include <stdexcept>

namespace kinemora::engine {

class RobotModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RobotPhysicsError : public RobotModelError {
 public:
  using RobotModelError::RobotModelError;
};

class UrdfParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kinemora::engine
