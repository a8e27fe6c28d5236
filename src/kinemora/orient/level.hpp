#pragma once
// Whether an assembly stands level on a world axis plane: the footing an
// author gives a robot (feet, a base plate, wheels on a floor) lies flat on
// a plane across its up axis, while a robot exported in a tilted pose
// touches any such plane at a corner or an edge only.
//
// stands_level(parts, up): `up` is one of the six signed world axes. The
// footing is every vertex whose height along `up` lies within
// kFootingBandFrac of the assembly's extent along `up` (at least 1e-5 m)
// of the lowest. The assembly stands level when the footing spreads, along
// each of the two world axes across `up`, over at least kFootingSpreadFrac
// of the assembly's extent along that axis (an axis along which the
// assembly has no extent counts as spread). False without vertices.
// Only reads. Pure; any thread.
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

inline constexpr double kFootingBandFrac = 0.0025;
inline constexpr double kFootingSpreadFrac = 0.1;

bool stands_level(const std::vector<AssemblyPart>& parts, const Eigen::Vector3d& up);

}  // namespace kinemora::orient
