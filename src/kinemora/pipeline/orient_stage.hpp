#pragma once
// The orient stage's contract: turning the assembly upright and setting it
// on the ground after the joints are derived.
#include <Eigen/Core>
#include <functional>
#include <optional>
#include <vector>

#include "kinemora/pipeline/records.hpp"

namespace kinemora::pipeline {

struct OrientOptions {
  bool ground = true;
  bool orient_up = true;
  // Keep the input's frame and place: neither orient_up nor ground runs.
  bool keep_frame = false;
  // 3x3 rotation applied by apply only; anything not 3x3 is ignored there.
  std::optional<std::vector<std::vector<double>>> extra_rotation;

  // Whether the assembly is turned upright / grounded.
  bool turns() const { return orient_up && !keep_frame; }
  bool grounds() const { return ground && !keep_frame; }

  bool operator==(const OrientOptions&) const = default;
};

// What the orientation stage calls: turning the assembly upright rotates
// parts and joints in place and returns the rotation, or none. Empty: the
// assembly stays as loaded.
struct OrientServices {
  std::function<std::optional<Eigen::Matrix3d>(Parts&, Joints&)> orient_assembly;
};

}  // namespace kinemora::pipeline
