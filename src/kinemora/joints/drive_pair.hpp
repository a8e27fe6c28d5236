#pragma once
// One left and right pair of driven wheels, as the wheel pass finds it and
// the differential-drive configuration reads it.
#include <string>

#include "kinemora/json.hpp"

namespace kinemora::joints {

struct DrivePair {
  std::string left_joint;   // name of the left wheel's joint
  std::string right_joint;  // name of the right wheel's joint
  double separation = 0.0;  // metres between the wheels
  double radius = 0.0;      // wheel radius, metres
  bool operator==(const DrivePair&) const = default;
};

// {"left", "right", "separation", "radius"}.
Json to_json(const DrivePair& pair);

}  // namespace kinemora::joints
