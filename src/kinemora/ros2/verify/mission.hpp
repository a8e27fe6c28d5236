#pragma once
// The mission checkers: whether the robot did what the task asks (reached
// the goal, visited every patrol waypoint, picked and placed, explored
// enough), judged from one evidence bundle. Pure: no files, processes,
// clock or state; any thread may call them.
//
// An absent field means "not observed" and fails the checker that needs
// it, never passes it. Collisions fail every checker before anything else;
// the "custom" kind has no automated predicate and passes as
// "human-verified only". A waypoint's "x" and "y" must be numbers
// (ArgumentError otherwise); other entries are ignored.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/stacks.hpp"

namespace kinemora::ros2::verify {

using PlanarPoint = std::pair<double, double>;  // (x, y), metres

struct MissionEvidence {
  std::optional<PlanarPoint> final_pose;
  std::vector<PlanarPoint> visited_waypoints;
  std::optional<bool> picked;
  std::optional<bool> placed;
  std::optional<double> explored_fraction;  // 1.0: the whole map
  long long collision_count = 0;
  std::optional<double> elapsed_s;          // carried, read by no checker

  bool operator==(const MissionEvidence&) const = default;
  // The seven fields in order; absent values null, pairs as [x, y].
  Json to_dict() const;
};

struct MissionObservation {
  bool ok = false;
  std::string detail;
  Json evidence = Json::object();

  bool operator==(const MissionObservation&) const = default;
};

inline constexpr double kDefaultToleranceM = 0.5;
inline constexpr double kDefaultMinExploredFraction = 0.8;

// By task kind: "custom" passes, a kind without a checker fails naming it,
// otherwise the kind's checker with its defaults.
MissionObservation evaluate_mission(const TaskSpec& task, const MissionEvidence& evidence);

// The final pose within `tolerance_m` of the first waypoint; evidence adds
// "distance_m".
MissionObservation check_goto(const TaskSpec& task, const MissionEvidence& evidence,
                              double tolerance_m = kDefaultToleranceM);
// Every waypoint within `tolerance_m` of some visited position, in any
// order; evidence adds "missed_indices".
MissionObservation check_patrol(const TaskSpec& task, const MissionEvidence& evidence,
                                double tolerance_m = kDefaultToleranceM);
MissionObservation check_pick_place(const TaskSpec& task, const MissionEvidence& evidence);
MissionObservation check_explore(const TaskSpec& task, const MissionEvidence& evidence,
                                 double min_fraction = kDefaultMinExploredFraction);

}  // namespace kinemora::ros2::verify
