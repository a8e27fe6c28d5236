#pragma once
// Placing the assembly in the world: grounding, and turning by a rotation.
//
// ground_assembly(parts, joints, ports): one offset from the axis-aligned box
// of every part vertex (centre in x and y, minimum in z) is subtracted from
// every part's vertices, display vertices and visual components, every
// joint's origin and every port's xyz, so the assembly stands centred on the
// z axis with its lowest point at z = 0. Returns the offset, or none (nothing
// moved) when no part has vertices or no component exceeds 1e-9.
//
// apply_rotation(parts, joints, R): turns every part's vertices (and display
// and visual-component vertices), every joint's origin and axis by R.
#include <Eigen/Core>
#include <optional>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::pipeline {

std::optional<Triple> ground_assembly(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                      std::vector<PortFrame>* ports = nullptr);

void apply_rotation(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                    const Eigen::Matrix3d& rotation);

}  // namespace kinemora::pipeline
