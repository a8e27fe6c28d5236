// The gate's verdict records and the distribution and simulator registry.
#include <gtest/gtest.h>

#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/ros2/verdict.hpp"

namespace kinemora::ros2 {
namespace {

// Checks the gate's verdict records, the registry that maps a distribution and simulator to
// package names, and the contract helpers that render and reject values. A verdict's pass flag,
// first failure and blocker text follow its list of checks, so the tests edit that list and ask
// again. Records go to JSON through to_dict and come back through from_dict, which derives those
// values anew. Refusals are typed exceptions, and where the wording matters the whole message is
// compared.
TEST(Verdict, DerivedValuesFollowTheChecks) {
  VerdictReport v{.robot_name = "r"};
  // An empty list of checks does not pass, yet it has no failure to name either, so "not passed"
  // does not imply that a blocker exists.
  EXPECT_FALSE(v.passed());
  EXPECT_EQ(v.first_failure(), nullptr);
  EXPECT_EQ(v.blocker(), std::nullopt);
  EXPECT_EQ(v.to_dict(), parse_json(R"({"robot_name": "r", "passed": false, "checks": [],
                                       "recording_paths": {}, "blocker": null})"));
  // Two failing checks show that list order decides: the build failure is reported and the later
  // bringup failure is not.
  v.checks = {{.stage = "static", .passed = true, .message = "ok"},
              {.stage = "build", .passed = false, .taxonomy_class = "missing dep/plugin", .message = "no rclcpp"},
              {.stage = "bringup", .passed = false, .message = "later"}};
  EXPECT_FALSE(v.passed());
  // The addresses are compared: the result points into the checks vector itself, so it must not be
  // kept across a change that moves or removes elements.
  EXPECT_EQ(v.first_failure(), &v.checks[1]);
  EXPECT_EQ(v.blocker(), "blocked at 'build' (missing dep/plugin): no rclcpp");
  // An empty class reads the same as an absent one, "unclassified", and an empty message still
  // leaves the colon and blank at the end.
  v.checks[1].taxonomy_class = "";
  v.checks[1].message = "";
  EXPECT_EQ(v.blocker(), "blocked at 'build' (unclassified): ");
  v.checks[1].taxonomy_class.reset();
  EXPECT_EQ(v.blocker(), "blocked at 'build' (unclassified): ");
  v.checks.resize(1);
  EXPECT_TRUE(v.passed());
  EXPECT_EQ(v.blocker(), std::nullopt);
}

TEST(Verdict, ReadingRecomputesAndIsStrictAboutChecks) {
  VerdictReport v{.robot_name = "r",
                  .checks = {{.stage = "build", .passed = false, .evidence = {{"log", "tail"}}, .message = "x"}},
                  .recording_paths = {{"bag", "/tmp/run.db3"}}};
  Json d = v.to_dict();
  // The document now contradicts its own checks and carries an unknown key. Reading must ignore
  // all three edits, because the failed build check alone settles the outcome.
  d["passed"] = true;
  d["blocker"] = nullptr;
  d["extra"] = 1;
  const VerdictReport back = VerdictReport::from_dict(d);
  EXPECT_EQ(back, v);
  EXPECT_FALSE(back.passed());
  EXPECT_EQ(GateCheck::from_dict(parse_json(R"({"stage": "build", "passed": false})")),
            (GateCheck{.stage = "build", .passed = false}));
  // In turn: no passed, no stage, a number where a boolean belongs, and an unknown key. A single
  // check refuses unknown keys although the report around it tolerates them.
  for (const char* bad : {R"({"stage": "build"})", R"({"passed": true})", R"({"stage": "b", "passed": 1})",
                          R"({"stage": "b", "passed": true, "taxonomy": "x"})"}) {
    EXPECT_THROW(GateCheck::from_dict(parse_json(bad)), ArgumentError) << bad;
  }
  EXPECT_THROW(VerdictReport::from_dict(parse_json(R"({"checks": []})")), MissingKeyError);
  EXPECT_THROW(VerdictReport::from_dict(parse_json(R"({"robot_name": "r", "checks": [{"stage": "s"}]})")),
               ArgumentError);
}

TEST(Registry, ResolvesTheFourPairs) {
  EXPECT_EQ(resolve_sim_packages("humble", "gz"),
            (SimTargetPackages{"humble", "gz", "ros_gz_sim", "ros_gz_bridge", "create", "ros_gz_sim"}));
  // The classic simulator has no bridge package, which is stated as nullopt and not as an empty
  // name.
  EXPECT_EQ(resolve_sim_packages("humble", "classic"),
            (SimTargetPackages{"humble", "classic", "gazebo_ros", std::nullopt, "spawn_entity.py", "gazebo_ros"}));
  EXPECT_EQ(resolve_sim_packages("jazzy", "gz"),
            (SimTargetPackages{"jazzy", "gz", "ros_gz_sim", "ros_gz_bridge", "create", "ros_gz_sim"}));
  // Every refusal ends with the same list, sorted by distribution and then simulator and written
  // as quoted tuples.
  const std::string known = " combination \u2014 known targets: [('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]";
  // Returning "resolved" when nothing is thrown makes a wrongly accepted pair show up as a plain
  // text mismatch.
  const auto refusal = [](const char* d, const char* s) {
    try {
      resolve_sim_packages(d, s);
    } catch (const SchemaValidationError& e) {
      return e.message();
    }
    return std::string("resolved");
  };
  EXPECT_EQ(refusal("jazzy", "classic"), "unsupported (distro='jazzy', sim='classic')" + known);
  // Names match by exact case, and the message repeats them as the caller wrote them.
  EXPECT_EQ(refusal("Humble", "gz"), "unsupported (distro='Humble', sim='gz')" + known);
  EXPECT_EQ(refusal("rolling", "gz"), "unsupported (distro='rolling', sim='gz')" + known);
  // The dash is U+2014 with a blank on each side.
  EXPECT_NE(refusal("jazzy", "classic").find(" \xE2\x80\x94 "), std::string::npos);
  EXPECT_EQ(supported_targets(), (std::vector<std::pair<std::string, std::string>>{
                                     {"humble", "classic"}, {"humble", "gz"}, {"jazzy", "gz"}}));
}

TEST(Registry, PluginNamesExpand) {
  EXPECT_EQ(ros2_control_plugin("gz"), (Ros2ControlPlugin{"gz_ros2_control", "gz_ros2_control/GazeboSimSystem",
                                                          "libgz_ros2_control-system.so",
                                                          "gz_ros2_control::GazeboSimROS2ControlPlugin"}));
  EXPECT_EQ(ros2_control_plugin("classic"),
            (Ros2ControlPlugin{"gazebo_ros2_control", "gazebo_ros2_control/GazeboSystem",
                               "libgazebo_ros2_control.so", "gazebo_ros2_control"}));
  EXPECT_THROW(ros2_control_plugin("isaac"), SchemaValidationError);
}

TEST(ContractPrimitives, LiteralFormsAndRequire) {
  // Values are written in Python notation: null becomes None, 1e16 gains its plus sign, a text
  // holding an apostrophe switches to double quotes, and a single backslash is doubled.
  EXPECT_EQ(literal(parse_json(R"([null, true, 3, 1.5, 0.0, 1e16, "it's", "a\\b", {"k": []}])")),
            R"([None, True, 3, 1.5, 0.0, 1e+16, "it's", 'a\\b', {'k': []}])");
  // The control byte is escaped while the two-byte UTF-8 letter after it passes through unchanged.
  EXPECT_EQ(literal(std::string_view("\x01\xC3\xA9")), "'\\x01\xC3\xA9'");
  EXPECT_EQ(literal(Vocabulary(kNavigationStacks)), "(None, 'nav2')");
  EXPECT_NO_THROW(require(true, "m"));
  try {
    require(false, "kept as given: 'x'");
    FAIL();
  } catch (const SchemaValidationError& e) {
    EXPECT_EQ(e.message(), "kept as given: 'x'");
  }
  const Json none = "none";
  // check_enum hands back a reference to the caller's own value, so the value must outlive any use
  // of the result.
  EXPECT_EQ(&check_enum(none, kManipulationStacks, "stacks.manipulation"), &none);
  // Navigation accepts null or 'nav2'. The text "none" is neither, though the manipulation
  // vocabulary contains it.
  EXPECT_THROW(check_enum(none, kNavigationStacks, "stacks.navigation"), SchemaValidationError);
}

}  // namespace
}  // namespace kinemora::ros2
