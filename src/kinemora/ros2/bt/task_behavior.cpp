/*
 * Keeps one fixed table of Nav2 settings per task kind and looks kinds up in it by exact text. The
 * table is a function-local static, built on the first call and kept until program exit, so the
 * references both functions return stay usable after the call.
 */
#include "kinemora/ros2/bt/task_behavior.hpp"

namespace kinemora::ros2::bt {

const TaskBehaviorTable& task_behaviors() {
  // Pick and place is two stops (pickup, then place) with a 3 s dwell each;
  // a patrol is one pass with a 0.2 s pause at each waypoint.
  static const TaskBehaviorTable table = {{
      {"goto", {.multi_goal = false}},
      {"patrol",
       {.multi_goal = true,
        .waypoint_task_executor = "wait_at_waypoint",
        .waypoint_pause_duration_ms = 200,
        .notes = "visits task.waypoints in order via one FollowWaypoints call; CONTINUOUS patrol (repeat forever) "
                 "is the mission executor's job (re-issue the call), not something this config layer does by "
                 "itself."}},
      {"pick_place",
       {.multi_goal = true,
        .waypoint_task_executor = "wait_at_waypoint",
        .waypoint_pause_duration_ms = 3000,
        .notes = "approximates pick/place with a dwell at each pose (pickup, then place) -- real manipulation needs "
                 "a MoveIt pick/place action this config-only layer does not build; see the sim2real handoff "
                 "report for what's still manual."}},
      {"explore",
       {.multi_goal = false,
        .notes = "frontier exploration needs nav2_explore or explore_lite, which this workspace does not include; "
                 "single-goal placeholder."}},
      {"custom", {.multi_goal = false}},
  }};
  return table;
}

const TaskBehavior& resolve_task_behavior(std::string_view task_kind) {
  const TaskBehaviorTable& table = task_behaviors();
  // Binding by reference matters: the returned record must be the table's own element, since a
  // copy made in the loop would die on return.
  for (const auto& [kind, behavior] : table)
    if (kind == task_kind) return behavior;
  // The fallback is found by position, so "custom" must stay the last entry; a kind appended after
  // it would silently become the default.
  return table.back().second;  // "custom"
}

}  // namespace kinemora::ros2::bt
