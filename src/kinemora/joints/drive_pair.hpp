#pragma once
// One left and right pair of driven wheels, as the wheel pass finds it and
// the differential-drive configuration reads it.
#include <string>

#include "kinemora/json.hpp"

namespace kinemora::joints {

struct DrivePair {
  std::string left_joint;   // the left wheel part (its joint's child)
  std::string right_joint;  // the right wheel part
  double separation = 0.0;  // metres between the wheels' vertex means
  double radius = 0.0;      // the larger wheel radius, metres
  bool operator==(const DrivePair&) const = default;
};

// {"left", "right", "separation", "radius"}.
Json to_json(const DrivePair& pair);
// The pair back from that form. A "radius" of null reads as 0.0; a missing
// key or a value of the wrong type throws the JSON layer's error.
DrivePair drive_pair_from_json(const Json& json);

}  // namespace kinemora::joints
