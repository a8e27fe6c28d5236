#pragma once
// Task behaviours: how a mission's task kind is carried out with Nav2's stock
// mechanisms instead of a behaviour tree written per task. Fixed poses cannot
// be baked into static tree XML in a form Nav2 fills at run time, so a task is
// either one navigate-to-pose goal or one follow-waypoints call, and a
// multi-goal task names the waypoint follower's task executor run at each stop
// and its pause there. bt_navigator keeps its built-in default trees.
//
// kTaskBehaviors: one fixed record per task kind, in the order goto, patrol,
// pick_place, explore, custom. resolve_task_behavior returns the table's own
// record for a kind, and the "custom" record for any other text (an unknown
// kind, ""); it never throws and never builds a record. The records are
// read-only; two records with the same fields compare equal.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kinemora::ros2::bt {

struct TaskBehavior {
  bool multi_goal = false;                              // several poses in one follow-waypoints call
  std::optional<std::string> waypoint_task_executor;    // one of kWaypointTaskExecutors; none: single goal
  int waypoint_pause_duration_ms = 0;                   // pause at each stop
  std::string notes;                                    // for people; no code reads it

  bool operator==(const TaskBehavior&) const = default;
};

// The Nav2 waypoint follower's stock task executors: pause at the stop, take
// a photo at the stop.
inline constexpr std::array<std::string_view, 2> kWaypointTaskExecutors = {"wait_at_waypoint", "photo_at_waypoint"};

using TaskBehaviorTable = std::array<std::pair<std::string_view, TaskBehavior>, 5>;
const TaskBehaviorTable& task_behaviors();

const TaskBehavior& resolve_task_behavior(std::string_view task_kind);

}  // namespace kinemora::ros2::bt
