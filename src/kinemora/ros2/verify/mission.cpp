/*
 * Judges a finished mission by comparing a task with the evidence gathered about it.
 * evaluate_mission picks a checker by the task's kind, and each checker tests for collisions
 * first, then for the evidence or waypoints it needs, and then measures success. The verdict
 * carries a JSON copy of the evidence, to which the goto and patrol checkers add what they
 * measured. A failed mission is returned as an observation, whereas a malformed waypoint throws.
 */
#include "kinemora/ros2/verify/mission.hpp"

#include <cmath>
#include <functional>
#include <string_view>

#include "kinemora/number_format.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/xacro/value.hpp"

namespace kinemora::ros2::verify {
namespace {

using Checker = std::function<MissionObservation(const TaskSpec&, const MissionEvidence&)>;

Json point_json(const PlanarPoint& p) { return Json::array({p.first, p.second}); }

// An unobserved value becomes an explicit null, so its key stays in the evidence and can be told
// from false or 0.
template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

// A waypoint's planar position; "x" and "y" must be numbers.
PlanarPoint waypoint_position(const Json& waypoint) {
  if (!waypoint.is_object()) throw ArgumentError("a waypoint must be a mapping with 'x' and 'y'");
  PlanarPoint p;
  // Pairs each key with the coordinate it fills, so x and y go through the same two tests: a
  // missing key and a non-number throw different errors.
  for (const auto& [key, slot] : {std::pair<const char*, double*>{"x", &p.first}, {"y", &p.second}}) {
    if (!waypoint.contains(key)) throw MissingKeyError(std::string("waypoint without '") + key + "'");
    if (!waypoint[key].is_number()) throw ArgumentError(std::string("waypoint '") + key + "' must be a number");
    *slot = waypoint[key].get<double>();
  }
  return p;
}

double planar_distance(const PlanarPoint& a, const PlanarPoint& b) { return std::hypot(a.first - b.first, a.second - b.second); }

// Empty when the count is zero or below. The checkers call this first, so a collision is reported
// even when other evidence is absent too.
std::optional<std::string> collision_message(const MissionEvidence& e) {
  if (e.collision_count <= 0) return std::nullopt;
  return std::to_string(e.collision_count) + " collision(s) detected during the mission";
}

MissionObservation fail(std::string detail, const MissionEvidence& e) { return {false, std::move(detail), e.to_dict()}; }

std::string percent(double fraction) { return format_fixed(fraction * 100.0, 0) + "%"; }

// The kind as a Python literal: a text in quotes, anything else as JSON.
std::string kind_literal(const Json& kind) {
  if (kind.is_string()) return xacro::py_string_repr(kind.get_ref<const std::string&>());
  if (kind.is_null()) return "None";
  if (kind.is_boolean()) return kind.get<bool>() ? "True" : "False";
  return dump_json(kind, JsonStyle::Compact);
}

}  // namespace

Json MissionEvidence::to_dict() const {
  Json d = Json::object();
  d["final_pose"] = final_pose ? point_json(*final_pose) : Json();
  Json visited = Json::array();
  for (const auto& p : visited_waypoints) visited.push_back(point_json(p));
  d["visited_waypoints"] = std::move(visited);
  d["picked"] = optional_json(picked);
  d["placed"] = optional_json(placed);
  d["explored_fraction"] = optional_json(explored_fraction);
  d["collision_count"] = collision_count;
  d["elapsed_s"] = optional_json(elapsed_s);
  return d;
}

MissionObservation check_goto(const TaskSpec& task, const MissionEvidence& evidence, double tolerance_m) {
  // The order of these tests decides which reason is reported; the two emptiness tests must also
  // come before the pose and the first waypoint are read.
  if (auto collided = collision_message(evidence)) return fail(*collided, evidence);
  if (!evidence.final_pose) return fail("no ground-truth pose observed -- cannot verify the goal was reached", evidence);
  if (task.waypoints.empty()) return fail("task.kind='goto' but no waypoint was specified to check against", evidence);
  // Further waypoints are not looked at. The limit is inclusive: a pose of (3, 4) and a goal of
  // (3, 4.5) are 0.5 apart and pass at a tolerance of 0.5. A NaN distance fails, since its
  // comparison is false.
  const double d = planar_distance(*evidence.final_pose, waypoint_position(task.waypoints.front()));
  MissionObservation o{d <= tolerance_m,
                       "final pose " + format_fixed(d, 2) + "m from goal (tolerance " + shortest_repr(tolerance_m) + "m)",
                       evidence.to_dict()};
  // Present only when a distance was measured; the early failures above return without this key.
  o.evidence["distance_m"] = d;
  return o;
}

MissionObservation check_patrol(const TaskSpec& task, const MissionEvidence& evidence, double tolerance_m) {
  if (auto collided = collision_message(evidence)) return fail(*collided, evidence);
  if (task.waypoints.empty()) return fail("task.kind='patrol' but no waypoints were specified", evidence);
  // Zero-based positions in the task's list. With three waypoints of which the second was missed,
  // this holds [1] and the detail starts with "1/3".
  std::vector<std::size_t> missed;
  for (std::size_t i = 0; i < task.waypoints.size(); ++i) {
    const PlanarPoint goal = waypoint_position(task.waypoints[i]);
    // Set again for each visited position and left true by the break on the first match. Positions
    // are not used up, so one of them can satisfy several waypoints lying close together.
    bool visited = false;
    for (const PlanarPoint& p : evidence.visited_waypoints)
      if ((visited = planar_distance(p, goal) <= tolerance_m)) break;
    if (!visited) missed.push_back(i);
  }
  MissionObservation o{missed.empty(), "all waypoints visited", evidence.to_dict()};
  if (!missed.empty())
    o.detail = std::to_string(missed.size()) + "/" + std::to_string(task.waypoints.size()) +
               " waypoint(s) never visited within " + shortest_repr(tolerance_m) + "m";
  o.evidence["missed_indices"] = Json(missed);
  return o;
}

MissionObservation check_pick_place(const TaskSpec&, const MissionEvidence& evidence) {
  if (auto collided = collision_message(evidence)) return fail(*collided, evidence);
  // Absent and false are kept apart: an unobserved flag fails as not observed, while an observed
  // false fails below as not completed.
  if (!evidence.picked || !evidence.placed)
    return fail("pick/place completion was not observed (needs a manipulation-aware executor)", evidence);
  const bool ok = *evidence.picked && *evidence.placed;
  return {ok, ok ? "picked and placed" : "pick or place did not complete", evidence.to_dict()};
}

MissionObservation check_explore(const TaskSpec&, const MissionEvidence& evidence, double min_fraction) {
  if (auto collided = collision_message(evidence)) return fail(*collided, evidence);
  if (!evidence.explored_fraction) return fail("explored map fraction was not observed", evidence);
  // The unrounded fraction is compared, and reaching the target exactly passes; the percentages in
  // the text carry no decimals.
  return {*evidence.explored_fraction >= min_fraction,
          "explored " + percent(*evidence.explored_fraction) + " (target " + percent(min_fraction) + ")",
          evidence.to_dict()};
}

MissionObservation evaluate_mission(const TaskSpec& task, const MissionEvidence& evidence) {
  // Returns before any checker runs, so collisions do not fail a custom task; they remain visible
  // in the evidence.
  if (task.kind == "custom")
    return {true, "task.kind='custom' has no automated success predicate; human-verified only", evidence.to_dict()};
  // Built once, on first use. The lambdas fill in the default limits, because a Checker is called
  // with two arguments and these functions declare three; check_pick_place declares two and fits
  // as it is.
  static const std::array<std::pair<std::string_view, Checker>, 4> checkers{{
      {"goto", [](const TaskSpec& t, const MissionEvidence& e) { return check_goto(t, e); }},
      {"patrol", [](const TaskSpec& t, const MissionEvidence& e) { return check_patrol(t, e); }},
      {"pick_place", check_pick_place},
      {"explore", [](const TaskSpec& t, const MissionEvidence& e) { return check_explore(t, e); }},
  }};
  // The kind is read as a string reference below, which needs this type test first. Any other type
  // falls through to the failure that names it.
  if (task.kind.is_string())
    for (const auto& [kind, checker] : checkers)
      if (task.kind.get_ref<const std::string&>() == kind) return checker(task, evidence);
  return fail("no mission checker for task.kind=" + kind_literal(task.kind), evidence);
}

}  // namespace kinemora::ros2::verify
