#pragma once
// validate_robot: what is wrong or doubtful in a robot model.
//
// Never throws and never changes the model. Each finding is an issue with a
// severity, a short title ("Duplicate link name") and a message naming the
// link or joint and the values at fault. Issues come in the order of the
// checks below, each check walking links, then joints, in model order.
//
// Errors (the model is not a usable robot description):
//   structure  - a link or joint without a name; a repeated link or joint
//                name; a joint whose parent or child link does not exist; a
//                joint from a link to itself; a link that is the child of
//                several joints; no root or more than one root link; a cycle
//                of joints; a mimic naming a joint that does not exist; a
//                robot without links.
//   physics    - an inertial whose mass is not positive and finite; an
//                inertia tensor that is not physical (see inertia.hpp); a
//                box, cylinder or sphere size that is not positive and finite;
//                a revolute or prismatic joint without limits; limits with
//                lower > upper; a negative or non-finite effort or velocity;
//                a zero-length or non-finite axis on a revolute, continuous,
//                prismatic or planar joint; a non-finite origin value.
// Warnings:
//   a link without an inertial; an axis whose length differs from 1 by more
//   than 1e-6 (consumers normalise it).
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/engine/model.hpp"

namespace kinemora::engine {

enum class Severity { ERROR, WARNING, INFO };

// "ERROR", "WARNING", "INFO".
std::string_view severity_name(Severity severity) noexcept;

struct ValidationIssue {
  Severity severity = Severity::ERROR;
  std::string title;
  std::string message;
  bool operator==(const ValidationIssue&) const = default;
};

struct ValidationResult {
  std::vector<ValidationIssue> errors;
  std::vector<ValidationIssue> warnings;

  bool is_valid() const noexcept { return errors.empty(); }
};

ValidationResult validate_robot(const Robot& robot);

// The structure errors above alone (what RobotBuilder::build checks).
std::vector<ValidationIssue> structural_issues(const Robot& robot);

}  // namespace kinemora::engine
