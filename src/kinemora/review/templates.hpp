#pragma once
// Robot joint templates: the expected degrees-of-freedom signature of six
// classes of robot, and the check of a conversion's joints against one.
//
// Pure counting of joint kinds, no state: movable joints are the revolute,
// continuous and prismatic ones (fixed, spherical, planar and screw joints
// are not counted at all). Every range includes both bounds; an absent range
// is not checked. An unknown template id gives no report, never an error.
//
// A violated range gives one line, checks in the order movable, revolute,
// prismatic, continuous:
//   "<label>: found <n>, expected at least <lo> (<hi - n> may be missing)"
//   "<label>: found <n>, expected at most <hi> (<n - hi> may be spurious)"
// with the labels "movable DOF", "revolute", "prismatic", "continuous".
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::review {

using CountRange = std::pair<int, int>;  // inclusive (lo, hi)

struct RobotTemplate {
  std::string id;
  std::string name;
  std::string description;
  CountRange movable;
  std::optional<CountRange> revolute;
  std::optional<CountRange> prismatic;
  std::optional<CountRange> continuous;

  // {"id", "name", "description", "movable", "revolute", "prismatic",
  // "continuous"}; ranges as [lo, hi], absent ones null.
  Json to_dict() const;
};

// The counts of one joint list.
struct JointCounts {
  int movable = 0;
  int revolute = 0;
  int continuous = 0;
  int prismatic = 0;

  bool operator==(const JointCounts&) const = default;
  // {"movable", "revolute", "continuous", "prismatic"}.
  Json to_dict() const;
};

struct TemplateReport {
  std::string template_id;
  std::string template_name;
  bool ok = true;  // exactly when issues is empty
  JointCounts counts;
  std::vector<std::string> issues;

  // {"template_id", "template_name", "ok", "counts", "issues"}: the form a
  // conversion result keeps as its template report and the wizard reads.
  Json to_dict() const;
};

// The six templates in table order: serial_arm_6dof, serial_arm,
// parallel_gripper, quadruped, diff_drive, delta. Built once, read-only.
const std::vector<RobotTemplate>& robot_templates();

// The template of exactly this id, or null.
const RobotTemplate* find_template(std::string_view id);

// The JSON form of every template, in table order.
std::vector<Json> list_templates();

JointCounts count_joints(const std::vector<JointPrediction>& joints);

TemplateReport evaluate_template(const RobotTemplate& tmpl, const std::vector<JointPrediction>& joints);

// Throws UnknownOptionValueError naming `template_id` and every template id
// when it is no template's id (exact match).
void require_template(std::string_view template_id);

// None when `template_id` is no template's id (exact match).
std::optional<TemplateReport> check_template(std::string_view template_id, const std::vector<JointPrediction>& joints);

// The id of the first template, in table order, that the joints fit in
// every range; none when no template fits.
std::optional<std::string> suggest_template(const std::vector<JointPrediction>& joints);

}  // namespace kinemora::review
