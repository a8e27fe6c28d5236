#pragma once
// The two cranks of a four-bar: hinges on one parent, on parallel lines,
// one of which carries the coupler the other reaches.
//
// twin_cranks(parts, joints): for every revolute tree joint h (not a loop,
//   not a mimic follower) with an axis in an unturned frame, the one other such joint g that hangs
//   from the same parent on a line within kTwinParallelDeg of h's (either
//   way), whose child carries parts that h's child part touches as drawn,
//   or across the clearance the assembly was exported with (a
//   part hanging below g's child, not g's child itself: the coupler riding
//   on both cranks, and what hangs from it), neither hanging below the
//   other. A hinge with two such joints, or with none, has no twin.
//   Each twin is keyed by h's child, with the sign that maps g's turn onto
//   h's axis (+1 where the lines point the same way). Turned alone, against
//   a coupler held still, h meets it on the very side the linkage moves it
//   to, so the side its twin travels to is its own. Pure in its inputs; any
//   thread; never throws.
#include <map>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// Twin cranks' lines are within this angle of parallel.
inline constexpr double kTwinParallelDeg = 10.0;

struct TwinCrank {
  std::string child;  // the twin's child
  double sign = 1.0;  // +1 when the twin's axis points along this joint's, -1 against
};

std::map<std::string, TwinCrank> twin_cranks(const std::vector<AssemblyPart>& parts,
                                             const std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
