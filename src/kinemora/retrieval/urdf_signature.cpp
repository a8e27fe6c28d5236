/*
 * Derives index facts from a parsed URDF: a signature with a class, a drive type, and rounded
 * dimensions. The class text settles the first drive rules, and the drive text in turn selects
 * which wheel measurements are tried, so each later function depends on the kind of result the one
 * before it gives. Nothing is kept between calls.
 */
#include "kinemora/retrieval/urdf_signature.hpp"

#include <algorithm>
#include <set>

#include "kinemora/names/tokenize.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/retrieval/robot_index.hpp"
#include "kinemora/retrieval/signature.hpp"
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/text.hpp"

namespace kinemora::retrieval {
namespace {

constexpr std::array<std::string_view, 3> kLeggedClasses = {"humanoid", "quadruped", "leg"};
constexpr std::array<std::string_view, 2> kArmClasses = {"arm", "gripper"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_wheel_joint(const JointPrediction& j) {
  return (j.kind == JointKind::CONTINUOUS || j.kind == JointKind::REVOLUTE) && names::is_wheel_name(j.child);
}

double metres(double value) { return round_half_even(value, 4); }

}  // namespace

Json urdf_signature(const formats::XmlElement& root, const std::vector<JointPrediction>& joints,
                    std::string_view repo) {
  JointCounts counts = count_joints(joints);
  std::set<std::string> distinct;
  const auto add = [&](std::string_view name) {
    // Generic words are dropped ahead of the set, so neither the class vote nor the stored tokens
    // contain them.
    for (std::string& t : names::tokenize(name))
      if (!is_generic_token(t)) distinct.insert(std::move(t));
  };
  add(repo);
  for (const formats::XmlElement& child : root.children) {
    if (child.name != "link") continue;
    const std::string* name = child.attribute("name");
    // A link without a name adds empty text instead of dereferencing a null pointer.
    add(name ? std::string_view(*name) : std::string_view());
  }
  for (const JointPrediction& j : joints) add(j.child);
  // The set already iterates in sorted order without repeats, so here, unlike in
  // signature_from_joints, the vote sees each token once.
  const std::vector<std::string> sorted(distinct.begin(), distinct.end());
  const std::string robot_class = schema::classify_robot(sorted, {}, counts.dof_counts).name;
  Json tokens = Json::array();
  // The cap cuts the sorted list after the vote: of 30 tokens the last six in sort order are left
  // out of the record, though they did take part in choosing the class.
  for (std::size_t i = 0; i < sorted.size() && i < kMaxIndexTokens; ++i) tokens.push_back(sorted[i]);
  return Json{{"dof", std::move(counts.dof)},
              {"type_hist", std::move(counts.type_hist)},
              {"tokens", std::move(tokens)},
              {"robot_class", robot_class}};
}

bool has_steering_knuckle(const std::vector<JointPrediction>& joints, const JointPrediction& wheel) {
  // With a revolute joint from chassis to knuckle and a wheel joint from knuckle to wheel, the
  // wheel's parent is the child of the revolute joint, so the result is true. With the wheel
  // joined straight to a chassis that is no joint's child, it is false.
  return std::any_of(joints.begin(), joints.end(), [&](const JointPrediction& j) {
    return j.kind == JointKind::REVOLUTE && j.child == wheel.parent;
  });
}

std::string classify_drive_type(const formats::XmlElement& root, const std::vector<JointPrediction>& joints,
                                std::string_view robot_class) {
  if (among(kLeggedClasses, robot_class)) return std::string(drive_type::kLegged);
  if (among(kArmClasses, robot_class)) return std::string(drive_type::kArm);
  std::vector<const JointPrediction*> wheels;
  for (const JointPrediction& j : joints)
    if (is_wheel_joint(j)) wheels.push_back(&j);
  if (wheels.empty()) return std::string(drive_type::kNone);
  // Names are tested before the wheel count, so three omni wheels give omni where the count alone
  // would give none.
  for (const JointPrediction* w : wheels) {
    const std::string lower = ascii_lower(w->child);
    if (lower.find("omni") != std::string::npos || lower.find("mecanum") != std::string::npos)
      return std::string(drive_type::kOmni);
  }
  if (wheels.size() == 2) return std::string(drive_type::kDiffDrive);
  if (wheels.size() != 4) return std::string(drive_type::kNone);
  const auto axles = ros2::detect_ackermann_axles(root, joints);
  if (!axles) return std::string(drive_type::kDiffDrive);
  // One front wheel with a knuckle is enough; a knuckle at the rear does not count.
  for (const JointPrediction* w : wheels)
    if ((w->child == axles->front_left || w->child == axles->front_right) && has_steering_knuckle(joints, *w))
      return std::string(drive_type::kAckermann);
  return std::string(drive_type::kDiffDrive);
}

Json measured_dims(const formats::XmlElement& root, const std::vector<JointPrediction>& joints,
                   std::string_view drive, const ros2::SearchPaths& search_paths) {
  Json dims = Json::object();
  if (const auto extents = ros2::bounding_box_extents(root, search_paths))
    dims["bbox_m"] = Json::array({metres((*extents)[0]), metres((*extents)[1]), metres((*extents)[2])});
  const bool wheeled = drive == drive_type::kAckermann || drive == drive_type::kDiffDrive;
  if (!wheeled) return dims;
  // The layout is tried for diff_drive too, so a four-wheel skid-steer robot can report a
  // wheelbase. A diff_drive robot without a layout falls through to the wheel groups, which give
  // track and radius only; an ackermann one without a layout gets no wheel sizes.
  if (const auto axles = ros2::detect_ackermann_axles(root, joints)) {
    dims["wheelbase_m"] = metres(axles->wheelbase);
    dims["track_m"] = metres(axles->track);
    dims["wheel_radius_m"] = metres(axles->wheel_radius);
  } else if (drive == drive_type::kDiffDrive) {
    if (const auto wheels = ros2::detect_diff_drive_wheels(root, joints)) {
      dims["track_m"] = metres(wheels->separation);
      dims["wheel_radius_m"] = metres(wheels->radius);
    }
  }
  return dims;
}

}  // namespace kinemora::retrieval
