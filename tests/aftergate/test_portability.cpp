// The portability table of every target against the simulator package
// registry.
#include <gtest/gtest.h>

#include "kinemora/aftergate/portability.hpp"

namespace kinemora::aftergate {
namespace {

// The leading space joins this text to the closing bracket that refusal() puts before it.
const std::string kKnown = " combination \u2014 known targets: [('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]";

std::string refusal(const std::string& distro, const std::string& sim) {
  return "unsupported (distro='" + distro + "', sim='" + sim + "')" + kKnown;
}

// Each pair holds the current value, then the target's. The bridge has no counterpart on the
// classic side, so its target is nullopt.
const PackageDiff kGzToClassic = {{"sim_pkg", {"ros_gz_sim", "gazebo_ros"}},
                                  {"bridge_pkg", {"ros_gz_bridge", std::nullopt}},
                                  {"spawn_executable", {"create", "spawn_entity.py"}},
                                  {"launch_pkg", {"ros_gz_sim", "gazebo_ros"}}};

// Going from classic to gz changes the same fields in the same order with both sides exchanged, so
// the bridge row becomes nullopt to ros_gz_bridge.
PackageDiff swapped(const PackageDiff& diff) {
  PackageDiff out;
  for (const auto& [field, change] : diff) out.push_back({field, {change.target, change.current}});
  return out;
}

TEST(Portability, FourPlansAndAnUnknownDistribution) {
  const std::vector<PortabilityEntry> jazzy_classic = {{"jazzy", "classic", false, {}, refusal("jazzy", "classic")}};
  // A supported plan gets a row for each other combination, in the order humble/gz,
  // humble/classic, jazzy/gz, jazzy/classic with its own left out. An unsupported plan gets a
  // single row that refuses itself.
  const std::tuple<std::string, std::string, std::vector<PortabilityEntry>> cases[] = {
      {"humble", "gz",
       {{"humble", "classic", true, kGzToClassic, ""}, {"jazzy", "gz", true, {}, "no changes needed"}, jazzy_classic[0]}},
      {"humble", "classic",
       {{"humble", "gz", true, swapped(kGzToClassic), ""}, {"jazzy", "gz", true, swapped(kGzToClassic), ""}, jazzy_classic[0]}},
      {"jazzy", "gz",
       {{"humble", "gz", true, {}, "no changes needed"}, {"humble", "classic", true, kGzToClassic, ""}, jazzy_classic[0]}},
      {"jazzy", "classic", jazzy_classic},
      {"iron", "gz", {{"iron", "gz", false, {}, refusal("iron", "gz")}}},
  };
  for (const auto& [distro, sim, expected] : cases) {
    ros2::StackPlan plan;
    plan.robot_name = "rover";
    plan.distro = distro;
    plan.sim = sim;
    EXPECT_EQ(portability_report(plan), expected) << distro << "/" << sim;
  }
  // Written out in full because the expected rows above are built by the same helper, whose own
  // slip would otherwise be hard to spot.
  EXPECT_EQ(refusal("jazzy", "classic"),
            "unsupported (distro='jazzy', sim='classic') combination \u2014 known targets: "
            "[('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]");
}

TEST(Portability, DictionaryForm) {
  const PortabilityEntry entry{"humble", "classic", true, kGzToClassic, ""};
  EXPECT_EQ(entry.to_dict().dump(),
            R"({"distro":"humble","sim":"classic","supported":true,"package_diff":{"sim_pkg":["ros_gz_sim","gazebo_ros"],)"
            R"("bridge_pkg":["ros_gz_bridge",null],"spawn_executable":["create","spawn_entity.py"],)"
            R"("launch_pkg":["ros_gz_sim","gazebo_ros"]},"reason":""})");
  // With diff and reason left at their defaults, package_diff must still be an empty object, not
  // an empty array or null.
  EXPECT_EQ((PortabilityEntry{"jazzy", "gz", true}).to_dict().dump(),
            R"({"distro":"jazzy","sim":"gz","supported":true,"package_diff":{},"reason":""})");
}

}  // namespace
}  // namespace kinemora::aftergate
