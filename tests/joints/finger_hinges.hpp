#pragma once
// The parts and hinges the finger-side suites build hands from: boxes, and
// hinges found on a knuckle's line carrying a range borrowed from a prior.
#include <string>
#include <utility>

#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints::testing_hands {

inline AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  return kinemora::testing::box_part(name, lo, hi);
}

// A hinge about `axis` at `at`, its range `range` borrowed from `prior`.
inline JointPrediction borrowed_hinge(const std::string& parent, const std::string& child, const Triple& at,
                                      const Triple& axis, std::pair<double, double> range, const std::string& prior) {
  return kinemora::testing::joint(parent, child, JointKind::REVOLUTE)
      .axis(axis)
      .at(at)
      .limits(range)
      .limits_source(prior)
      .source("geometric:knuckle-axis");
}

}  // namespace kinemora::joints::testing_hands
