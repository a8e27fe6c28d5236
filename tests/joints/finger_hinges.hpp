#pragma once
// The parts and hinges the finger-side suites build hands from: boxes, and
// hinges found on a knuckle's line carrying a range borrowed from a prior.
#include <string>
#include <utility>
#include <vector>

#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints::testing_hands {

inline AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  return kinemora::testing::box_part(name, lo, hi);
}

// One part whose mesh is the boxes `boxes` (given as corner pairs) together.
inline AssemblyPart boxes(const std::string& name, const std::vector<std::pair<Triple, Triple>>& corners) {
  AssemblyPart whole = box(name, corners.at(0).first, corners.at(0).second);
  auto& v = whole.mesh.vertices;
  auto& f = whole.mesh.faces;
  for (std::size_t b = 1; b < corners.size(); ++b) {
    const PartMesh more = kinemora::testing::box_part_mesh(name, corners[b].first, corners[b].second);
    const Eigen::Index nv = v.rows(), nf = f.rows();
    v.conservativeResize(nv + more.vertices.rows(), Eigen::NoChange);
    v.bottomRows(more.vertices.rows()) = more.vertices;
    f.conservativeResize(nf + more.faces.rows(), Eigen::NoChange);
    for (Eigen::Index k = 0; k < more.faces.rows(); ++k)
      for (int c = 0; c < 3; ++c) f(nf + k, c) = more.faces(k, c) + nv;
  }
  return whole;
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
