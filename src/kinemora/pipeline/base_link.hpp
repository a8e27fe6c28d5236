#pragma once
// The robot's base link and whether it is welded to the world.
//
// root_link_name(joints): the parent of the first joint (list order) whose
// parent is no joint's child; none for an empty list or when every parent is
// also a child (a pure cycle).
//
// is_static_base(parts, joints, static_base, robot_class): static_base when
// set; otherwise schema::stands_on_fixed_base with robot_class.
// A failing classification means not welded; never throws for it.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::pipeline {

std::optional<std::string> root_link_name(const std::vector<JointPrediction>& joints);

bool is_static_base(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                    const std::optional<bool>& static_base, const std::optional<std::string>& robot_class);

// The robot class the MoveIt decision uses (user class folded into the vote).
std::string robot_class_of(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                           const std::optional<std::string>& robot_class);

}  // namespace kinemora::pipeline
