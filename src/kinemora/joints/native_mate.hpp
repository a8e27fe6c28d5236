#pragma once
// A kinematic pair declared in a CAD file (a STEP kinematic pair): the record
// the STEP mate and kinematics scanners fill and joint inference reads.
//
// Frames and units: `world_origin` is a point and `world_axis` a unit
// direction, both in the assembly's world frame, lengths in metres. Either may
// be absent when the file does not give it. `pair_type` is the pair's STEP
// entity type in lower case ("revolute_pair", ...); it is kept as read, so a
// joint made from the mate can name where it came from.
//
// Kinds: the scanners map the pair types with native_mate_kind(); a spherical
// pair becomes FIXED there, and joint inference never matches a FIXED mate.
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/models.hpp"

namespace kinemora::joints {

struct NativeMate {
  JointKind kind = JointKind::FIXED;
  std::optional<Triple> world_origin;  // metres, world frame
  std::optional<Triple> world_axis;    // unit direction, world frame
  std::string pair_type;               // e.g. "revolute_pair"
  bool operator==(const NativeMate&) const = default;
};

// The joint kind of a STEP pair type: revolute, cylindrical, screw and
// universal pairs are REVOLUTE; prismatic and planar pairs PRISMATIC; a
// spherical pair FIXED. nullopt for any other text (exact, lower case).
inline std::optional<JointKind> native_mate_kind(std::string_view pair_type) {
  if (pair_type == "revolute_pair" || pair_type == "cylindrical_pair" || pair_type == "screw_pair" ||
      pair_type == "universal_pair")
    return JointKind::REVOLUTE;
  if (pair_type == "prismatic_pair" || pair_type == "planar_pair") return JointKind::PRISMATIC;
  if (pair_type == "spherical_pair") return JointKind::FIXED;
  return std::nullopt;
}

}  // namespace kinemora::joints
