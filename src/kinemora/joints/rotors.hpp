#pragma once
// Rotor joint constants shared by multirotor detection, robot classification
// and robot-model assembly. A continuous joint whose `source` equals
// kRotorSource exactly is a rotor: assembly writes it with kRotorEffortLimit
// and kRotorVelocityLimit; classification reads it as a drone.
#include <string_view>

namespace kinemora::joints {

inline constexpr std::string_view kRotorSource = "schema:drone/rotor";
inline constexpr std::string_view kBodySource = "schema:drone/airframe";
inline constexpr double kRotorMaxVelocity = 1000.0;                     // rad/s
inline constexpr double kRotorVelocityLimit = kRotorMaxVelocity * 2.0;  // rad/s, twice the max
inline constexpr double kRotorEffortLimit = 100.0;                      // N·m

struct RotorLayout {
  Json detail;
};

}  // namespace kinemora::joints
