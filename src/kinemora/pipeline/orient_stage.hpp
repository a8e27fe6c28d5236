#pragma once
// The orient stage's contract: turning the assembly upright and setting it
// on the ground after the joints are derived.
#include <optional>
#include <vector>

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

}  // namespace kinemora::pipeline
