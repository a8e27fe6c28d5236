/*
 * Derives a plan in one pass: the drive controller first, then navigation, manipulation, sensors
 * and launch order, with the finished plan validated before it is returned. The resolve_* helpers
 * each build one JSON part and leave the plan itself untouched. Manipulation depends on the
 * controllers already chosen, since the joints they use are kept out of the planning group.
 * Missing drive geometry ends in a note, whereas a MoveIt request without usable joints throws.
 */
#include "kinemora/ros2/planner.hpp"

#include <algorithm>
#include <set>

#include "kinemora/names/vocabulary.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/schema/classify.hpp"

namespace kinemora::ros2 {
namespace {

using Joints = std::optional<std::vector<JointPrediction>>;

// Every joint name a plan carries is made from the child link, as every
// written URDF names its joints.
std::string joint_name(const std::string& child) { return "j_" + child; }

// Keeps the order of the children; no children give an empty array rather than null.
Json joint_names(const std::vector<std::string>& children) {
  Json out = Json::array();
  for (const std::string& c : children) out.push_back(joint_name(c));
  return out;
}

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

Json resolve_navigation(const MissionSpec& mission, const std::optional<double>& footprint_radius,
                        const std::optional<double>& max_vel) {
  const bool car_like = mission.robot.drive == "ackermann";
  const std::string hint = text_or_empty(mission.stacks.controller.path_tracking);
  // The car-like base defaults to stanley; dwb cannot follow a car-like
  // path, so it is replaced there too.
  std::string controller = hint;
  // Car-like: no hint or "dwb" gives "stanley", and any other hint is kept. On other bases only an
  // empty hint is replaced, by "dwb".
  if (car_like && (controller.empty() || controller == "dwb")) controller = "stanley";
  if (controller.empty()) controller = "dwb";
  Json nav = Json::object();
  nav["planner"] = car_like ? "smac_hybrid" : "navfn";
  nav["controller"] = controller;
  nav["behavior_tree"] = mission.task.kind;
  if (footprint_radius) {
    nav["footprint_radius"] = *footprint_radius;
    // Twice the radius, rounded to 4 decimals: 0.123456 gives 0.2469. The footprint radius itself
    // is stored unrounded.
    nav["inflation_radius"] = round_half_even(*footprint_radius * 2.0, 4);
  }
  if (max_vel) nav["max_vel_x"] = *max_vel;
  return nav;
}

Json resolve_diff_drive_controller(const DiffDriveWheels& wheels) {
  Json entry = Json::object();
  entry["name"] = "diff_drive_controller";
  entry["type"] = "diff_drive_controller/DiffDriveController";
  entry["left_wheel_names"] = joint_names(wheels.left_children);
  entry["right_wheel_names"] = joint_names(wheels.right_children);
  entry["wheel_separation"] = wheels.separation;
  entry["wheel_radius"] = wheels.radius;
  return entry;
}

// Returns the first match, or null when no joint carries the link. The pointer refers into the
// caller's vector and holds only while that vector is unchanged.
const JointPrediction* joint_with_child(const std::vector<JointPrediction>& joints, const std::string& child) {
  const auto it = std::find_if(joints.begin(), joints.end(), [&](const JointPrediction& j) { return j.child == child; });
  return it == joints.end() ? nullptr : &*it;
}

// The joint that steers a wheel: the joint carrying the link the wheel hangs
// from. Only a revolute knuckle steers; a fixed or spinning one would give
// the controller a joint it cannot turn, so none is named then.
std::optional<std::string> steer_joint_name(const std::vector<JointPrediction>& joints, const std::string& wheel) {
  // Two steps up the tree: from the wheel to its joint, then from that joint's parent link to the
  // joint carrying it. With wheel "fl_wheel" on link "fl_knuckle", and that link on a revolute
  // joint, the result is "j_fl_knuckle".
  const JointPrediction* wheel_joint = joint_with_child(joints, wheel);
  if (!wheel_joint) return std::nullopt;
  const JointPrediction* knuckle = joint_with_child(joints, wheel_joint->parent);
  if (!knuckle || knuckle->kind != JointKind::REVOLUTE) return std::nullopt;
  return joint_name(knuckle->child);
}

std::optional<Json> resolve_ackermann_controller(const AckermannAxles& axles, const Joints& joints) {
  if (!joints || joints->empty()) return std::nullopt;
  const auto left = steer_joint_name(*joints, axles.front_left);
  const auto right = steer_joint_name(*joints, axles.front_right);
  // Both sides must steer; with one knuckle missing the whole entry is dropped and the caller adds
  // the fallback note.
  if (!left || !right) return std::nullopt;
  Json entry = Json::object();
  entry["name"] = "ackermann_steering_controller";
  entry["type"] = "ackermann_steering_controller/AckermannSteeringController";
  // The front list holds the steering knuckle joints, whereas the rear list holds the joints of
  // the wheels themselves.
  entry["front_wheels_names"] = Json::array({*left, *right});
  entry["rear_wheels_names"] = Json::array({joint_name(axles.rear_left), joint_name(axles.rear_right)});
  entry["wheelbase"] = axles.wheelbase;
  // The axles carry one track and one wheel radius, so front and rear get equal values.
  entry["front_wheel_track"] = axles.track;
  entry["rear_wheel_track"] = axles.track;
  entry["front_wheels_radius"] = axles.wheel_radius;
  entry["rear_wheels_radius"] = axles.wheel_radius;
  return entry;
}

// The joints the base drives: they belong to the drive controller, and a
// MoveIt group holding them would plan with the wheels of a mobile base.
std::set<std::string> drive_joint_names(const StackPlan& plan, const PlanFacts& facts) {
  std::set<std::string> out;
  // Relies on the entries built above, where these keys hold arrays of strings; get would throw on
  // anything else.
  for (const Json& entry : plan.controllers)
    for (const char* key : {"left_wheel_names", "right_wheel_names", "front_wheels_names", "rear_wheels_names"})
      if (const auto it = entry.find(key); it != entry.end())
        for (const Json& name : *it) out.insert(name.get<std::string>());
  // The facts are read as well as the entries, because an Ackermann base without steerable
  // knuckles has no entry, yet its wheels must still stay out of the arm's group. For a resolved
  // Ackermann base this also adds the front wheels' own joints, as the entry names only their
  // knuckles. The set absorbs the names found twice.
  if (const auto& w = facts.diff_drive_wheels) {
    for (const auto& c : w->left_children) out.insert(joint_name(c));
    for (const auto& c : w->right_children) out.insert(joint_name(c));
  }
  if (const auto& a = facts.ackermann_axles)
    for (const std::string* c : {&a->front_left, &a->front_right, &a->rear_left, &a->rear_right})
      out.insert(joint_name(*c));
  return out;
}

Json resolve_manipulation(const MissionSpec& mission, const Joints& joints, const std::set<std::string>& drive_joints) {
  bool moveit = mission.stacks.manipulation == "moveit2";
  if (mission.stacks.manipulation.is_null()) {
    // Left open: the robot decides; "none" and "moveit2" are never second-guessed.
    std::optional<std::string> hint;
    // A class of "unknown" is passed on as no hint, leaving the joints to decide.
    if (mission.robot.cls.is_string() && mission.robot.cls != "unknown") hint = mission.robot.cls.get<std::string>();
    moveit = schema::classify_from_parts_and_joints(nullptr, joints ? &*joints : nullptr, hint).name == "arm";
  }
  if (!moveit) return Json();
  // Checked before the loop dereferences joints; a robot classified as an arm by its class hint
  // alone can arrive here without any.
  require(joints && !joints->empty(), "stacks.manipulation=moveit2 requires at least one joint in the model");
  Json group_joints = Json::array();
  for (const JointPrediction& j : *joints) {
    if (!is_movable_kind(j.kind)) continue;
    const std::string name = joint_name(j.child);
    if (drive_joints.count(name)) continue;
    // Catches wheels that neither the controllers nor the facts know of. Both conditions must
    // hold: a continuous arm joint without a wheel name stays, as does a revolute joint whose link
    // has one.
    if (j.kind == JointKind::CONTINUOUS && names::is_wheel_name(j.child)) continue;
    group_joints.push_back(name);
  }
  // Needed here because plan.validate only looks for a non-empty "planning_groups", and a group
  // with an empty joint list would satisfy it. A base with nothing but two drive wheels and
  // "moveit2" requested fails at this point.
  require(!group_joints.empty(), "stacks.manipulation=moveit2 requires at least one movable joint");
  Json group = Json::object();
  group["name"] = "all_joints";
  group["joints"] = std::move(group_joints);
  Json out = Json::object();
  out["planning_groups"] = Json::array({std::move(group)});
  return out;
}

}  // namespace

StackPlan plan_from_mission(const MissionSpec& mission, const std::string& robot_name, const PlanFacts& facts) {
  mission.validate();
  StackPlan plan;
  plan.robot_name = robot_name;
  plan.distro = text_or_empty(mission.targets.distro);
  plan.sim = text_or_empty(mission.targets.sim);
  // A null choice leaves plan.localization absent, which also keeps its step out of the launch
  // order.
  if (mission.stacks.localization.is_string()) plan.localization = mission.stacks.localization.get<std::string>();

  const Json& drive = mission.robot.drive;
  if (drive == "diff_drive") {
    if (facts.diff_drive_wheels)
      plan.controllers.push_back(resolve_diff_drive_controller(*facts.diff_drive_wheels));
    else
      plan.notes.emplace_back(kDiffDriveFallbackNote);
  } else if (drive == "ackermann") {
    std::optional<Json> entry;
    // Stays empty both without axles and when the knuckles cannot be resolved, so one note covers
    // the two cases.
    if (facts.ackermann_axles) entry = resolve_ackermann_controller(*facts.ackermann_axles, facts.joints);
    if (entry)
      plan.controllers.push_back(std::move(*entry));
    else
      plan.notes.emplace_back(kAckermannFallbackNote);
  }

  if (mission.stacks.navigation == "nav2") {
    plan.navigation = resolve_navigation(mission, facts.footprint_radius, facts.max_vel);
    if (plan.navigation["planner"] == "smac_hybrid") {
      std::optional<double> wheelbase = facts.wheelbase;
      // A wheelbase given directly wins over the axles': 0.50 against 0.48 writes 0.50. With
      // neither, the key is left out.
      if (!wheelbase && facts.ackermann_axles) wheelbase = facts.ackermann_axles->wheelbase;
      if (wheelbase) plan.navigation["wheelbase"] = *wheelbase;
      if (facts.ackermann_axles) plan.navigation["track"] = facts.ackermann_axles->track;
    }
  }

  // Must follow the controller step, since drive_joint_names reads plan.controllers; run earlier,
  // it would miss the steering knuckles and they would land in the MoveIt group.
  plan.manipulation = resolve_manipulation(mission, facts.joints, drive_joint_names(plan, facts));

  for (const SensorSpec& s : mission.sensors) {
    Json entry = Json::object();
    entry["sensor"] = s.type;
    // The key is written even without a mount, as null.
    entry["mount"] = s.mount ? Json(*s.mount) : Json();
    entry["rate_hz"] = s.rate_hz;
    plan.perception.push_back(std::move(entry));
  }

  // The first three steps are fixed. With "amcl" and Nav2 but no arm the list becomes description,
  // gazebo, control, localization, nav2.
  plan.launch_order = {"description", "gazebo", "control"};
  if (plan.localization)
    plan.launch_order.emplace_back(*plan.localization == "amcl" ? "localization" : "slam");
  if (!plan.navigation.is_null()) plan.launch_order.emplace_back("nav2");
  if (!plan.manipulation.is_null()) plan.launch_order.emplace_back("moveit");

  // The robot name arrives separately from the mission, so this is the first check it gets.
  plan.validate();
  return plan;
}

}  // namespace kinemora::ros2
