// The mission checkers over evidence bundles built in code.
#include <gtest/gtest.h>

#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/verify/mission.hpp"

namespace kinemora::ros2::verify {
namespace {

// Checks mission verdicts by handing a task and a hand-built evidence bundle to evaluate_mission,
// or straight to a single checker, and comparing ok, detail and evidence. evaluate_mission chooses
// the rule from task.kind, and the result carries the bundle's to_dict(), with distance_m or
// missed_indices added where goto or patrol got as far as measuring. Details are compared as whole
// strings, so rewording a message breaks these tests just as a changed verdict does.
TaskSpec task(const char* kind, std::vector<std::pair<double, double>> points = {}) {
  TaskSpec t;
  t.kind = kind;
  // The label is text on purpose: a checker has to read x and y by key and leave other keys alone.
  for (const auto& [x, y] : points) t.waypoints.push_back({{"x", x}, {"y", y}, {"label", "ignored"}});
  return t;
}

TEST(Mission, AnEmptyBundleIsNeverAPass) {
  const MissionEvidence empty;
  struct Case {
    TaskSpec task;
    bool ok;
    const char* detail;
  };
  // With no pose, goto gives the same detail with or without a waypoint, so the pose test comes
  // before the waypoint test. Kinds match case-sensitively: "Goto" falls through to the
  // unknown-kind message.
  const Case cases[] = {
      {task("goto", {{1, 2}}), false, "no ground-truth pose observed -- cannot verify the goal was reached"},
      {task("goto"), false, "no ground-truth pose observed -- cannot verify the goal was reached"},
      {task("patrol", {{0, 0}, {2, 0}, {4, 0}}), false, "3/3 waypoint(s) never visited within 0.5m"},
      {task("patrol"), false, "task.kind='patrol' but no waypoints were specified"},
      {task("pick_place"), false, "pick/place completion was not observed (needs a manipulation-aware executor)"},
      {task("explore"), false, "explored map fraction was not observed"},
      {task("custom"), true, "task.kind='custom' has no automated success predicate; human-verified only"},
      {task("Goto"), false, "no mission checker for task.kind='Goto'"},
      {task("dance"), false, "no mission checker for task.kind='dance'"},
  };
  for (const Case& c : cases) {
    const MissionObservation o = evaluate_mission(c.task, empty);
    EXPECT_EQ(o.ok, c.ok) << c.detail;
    EXPECT_EQ(o.detail, c.detail);
  }
  EXPECT_EQ(evaluate_mission(task("patrol", {{0, 0}, {2, 0}, {4, 0}}), empty).evidence["missed_indices"],
            Json::array({0, 1, 2}));
  TaskSpec odd;
  // The kind need not be text. A number is printed bare in the message, whereas a string kind is
  // quoted.
  odd.kind = 7;
  EXPECT_EQ(evaluate_mission(odd, empty).detail, "no mission checker for task.kind=7");
}

TEST(Mission, GotoMeasuresToTheFirstWaypoint) {
  MissionEvidence e{.final_pose = std::pair{1.0, 2.5}};
  // The pose is |2.5 - 2.0| = 0.5 m from the first waypoint, so a distance equal to the tolerance
  // passes. The far point (50, 50) would fail the check if it were used.
  MissionObservation o = check_goto(task("goto", {{1.0, 2.0}, {50, 50}}), e);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.detail, "final pose 0.50m from goal (tolerance 0.5m)");
  EXPECT_EQ(o.evidence["distance_m"], 0.5);
  e.final_pose = std::pair{3.0, 4.0};
  o = check_goto(task("goto", {{0, 0}}), e);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.detail, "final pose 5.00m from goal (tolerance 0.5m)");
  // The third argument replaces the default tolerance and appears in the message. The 3-4-5
  // triangle puts the pose at 5.0 m, again right on the limit.
  EXPECT_EQ(check_goto(task("goto", {{0, 0}}), e, 5.0).detail, "final pose 5.00m from goal (tolerance 5.0m)");
  EXPECT_TRUE(check_goto(task("goto", {{0, 0}}), e, 5.0).ok);
  EXPECT_EQ(check_goto(task("goto"), e).detail, "task.kind='goto' but no waypoint was specified to check against");
  TaskSpec broken = task("goto");
  // Numeric text is rejected, not parsed, and an absent coordinate raises a different error. The
  // pose in e matters here: without it the check would stop before reading the waypoint.
  broken.waypoints.push_back({{"x", "1"}, {"y", 0}});
  EXPECT_THROW(check_goto(broken, e), ArgumentError);
  broken.waypoints[0] = {{"y", 0}};
  EXPECT_THROW(check_goto(broken, e), MissingKeyError);
}

TEST(Mission, PatrolNamesTheMissedWaypointsWhateverTheVisitOrder) {
  const TaskSpec patrol = task("patrol", {{0, 0}, {2, 0}, {4, 0}});
  // Point (4.2, 0.3) is about 0.36 m from waypoint 2 and (0.1, 0.0) is 0.1 m from waypoint 0.
  // Waypoint 1 is 1.9 m from the nearer of them, so index 1 is missed.
  MissionEvidence e{.visited_waypoints = {{0.1, 0.0}, {4.2, 0.3}}};
  MissionObservation o = evaluate_mission(patrol, e);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.detail, "1/3 waypoint(s) never visited within 0.5m");
  EXPECT_EQ(o.evidence["missed_indices"], Json::array({1}));
  e.visited_waypoints = {{4.2, 0.3}, {0.1, 0.0}};
  // The expected evidence is rebuilt from the reordered bundle: the verdict ignores visit order,
  // but visited_waypoints still records it.
  EXPECT_EQ(evaluate_mission(patrol, e), (MissionObservation{false, o.detail, [&] {
                                            Json d = e.to_dict();
                                            d["missed_indices"] = Json::array({1});
                                            return d;
                                          }()}));
  // The visit at (2.0, 0.5) lies exactly 0.5 m from waypoint 1 and counts. On success
  // missed_indices stays present as an empty array.
  e.visited_waypoints = {{4.0, 0.0}, {2.0, 0.5}, {0.0, 0.0}};
  o = evaluate_mission(patrol, e);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.detail, "all waypoints visited");
  EXPECT_EQ(o.evidence["missed_indices"], Json::array());
}

TEST(Mission, CollisionsFailEveryCheckerFirstButNotCustom) {
  // Apart from the collision, this bundle satisfies all four checkers, so a failure below can come
  // from nothing else.
  MissionEvidence e{.final_pose = std::pair{0.0, 0.0},
                    .visited_waypoints = {{0, 0}},
                    .picked = true,
                    .placed = true,
                    .explored_fraction = 1.0,
                    .collision_count = 1};
  for (const char* kind : {"goto", "patrol", "pick_place", "explore"}) {
    const MissionObservation o = evaluate_mission(task(kind, {{0, 0}}), e);
    EXPECT_FALSE(o.ok) << kind;
    EXPECT_EQ(o.detail, "1 collision(s) detected during the mission") << kind;
    // The evidence is the plain bundle without distance_m or missed_indices, which shows the
    // collision test returns before anything is measured.
    EXPECT_EQ(o.evidence, e.to_dict()) << kind;
  }
  EXPECT_TRUE(evaluate_mission(task("custom"), e).ok);
  // A count fails the mission when it is above zero; zero and a negative count let the normal rule
  // decide.
  for (long long count : {0LL, -2LL}) {
    e.collision_count = count;
    for (const char* kind : {"goto", "patrol", "pick_place", "explore"})
      EXPECT_TRUE(evaluate_mission(task(kind, {{0, 0}}), e).ok) << kind << " " << count;
  }
}

TEST(Mission, PickPlaceAndExplore) {
  EXPECT_EQ(check_pick_place(task("pick_place"), {.picked = true}).detail,
            "pick/place completion was not observed (needs a manipulation-aware executor)");
  // An explicit false gives "did not complete", while an unset half, as in the check above, gives
  // "not observed".
  EXPECT_EQ(check_pick_place(task("pick_place"), {.picked = false, .placed = true}),
            (MissionObservation{false, "pick or place did not complete",
                                MissionEvidence{.picked = false, .placed = true}.to_dict()}));
  EXPECT_EQ(check_pick_place(task("pick_place"), {.picked = true, .placed = true}).detail, "picked and placed");
  struct Case {
    double fraction;
    bool ok;
    const char* detail;
  };
  // The unrounded fraction is compared and the rounded one printed: 0.795 reads as 80% yet fails.
  // 0.125 is 12.5%, a tie that prints as 12.
  for (const Case& c : {Case{0.8, true, "explored 80% (target 80%)"}, Case{0.795, false, "explored 80% (target 80%)"},
                        Case{0.5, false, "explored 50% (target 80%)"}, Case{0.125, false, "explored 12% (target 80%)"},
                        Case{1.0, true, "explored 100% (target 80%)"}}) {
    const MissionObservation o = evaluate_mission(task("explore"), {.explored_fraction = c.fraction});
    EXPECT_EQ(o.ok, c.ok) << c.fraction;
    EXPECT_EQ(o.detail, c.detail);
  }
}

TEST(Mission, EvidenceKeysComeInFieldOrder) {
  // Unset optionals must appear as null, not vanish, and distance_m comes after the bundle's own
  // keys. Whole-number coordinates are written as 3.0 and 4.0.
  const MissionEvidence e{.final_pose = std::pair{1.0, 2.0}, .visited_waypoints = {{3, 4}}, .elapsed_s = 12.5};
  EXPECT_EQ(dump_json(check_goto(task("goto", {{1, 2}}), e).evidence, JsonStyle::Compact),
            R"({"final_pose":[1.0,2.0],"visited_waypoints":[[3.0,4.0]],"picked":null,"placed":null,)"
            R"("explored_fraction":null,"collision_count":0,"elapsed_s":12.5,"distance_m":0.0})");
}

}  // namespace
}  // namespace kinemora::ros2::verify
