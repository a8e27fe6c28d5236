// The twin cranks of a four-bar: the hinge whose part reaches the coupler its
// neighbour on a parallel line carries.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "kinemora/joints/twin_cranks.hpp"
#include "joints/finger_hinges.hpp"

namespace kinemora::joints {
namespace {

using testing_hands::box;

// A parallelogram drawn upright on a base: two bars hinged on the base about
// lines along x, 6 cm apart, and a pad across their tops hinged on the far
// bar. The near bar's top is drawn touching the pad, as the pin that closes
// the loop would hold it; with `gap`, every part is drawn shrunk by half of
// it on each side, as an assembly exported with that clearance.
struct FourBar {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;

  explicit FourBar(Triple far_axis = {1, 0, 0}, double gap = 0.0) {
    const auto shrunk = [gap](const std::string& name, Triple lo, Triple hi) {
      for (int k = 0; k < 3; ++k) {
        lo[k] += gap / 2;
        hi[k] -= gap / 2;
      }
      return box(name, lo, hi);
    };
    parts = {shrunk("base", {-0.02, -0.05, -0.02}, {0.02, 0.05, 0.0}),
             shrunk("near", {-0.005, -0.035, 0.0}, {0.005, -0.025, 0.06}),
             shrunk("far", {-0.005, 0.025, 0.0}, {0.005, 0.035, 0.06}),
             shrunk("pad", {-0.005, -0.035, 0.06}, {0.005, 0.035, 0.07})};
    const Triple x{1, 0, 0};
    joints.push_back(kinemora::testing::joint("base", "near", JointKind::REVOLUTE).axis(x).at({0.0, -0.03, 0.0}));
    joints.push_back(kinemora::testing::joint("base", "far", JointKind::REVOLUTE).axis(far_axis).at({0.0, 0.03, 0.0}));
    joints.push_back(kinemora::testing::joint("far", "pad", JointKind::REVOLUTE).axis(x).at({0.0, 0.03, 0.06}));
  }
};

TEST(TwinCranks, TheBarReachingTheCouplerItsNeighbourCarriesIsItsTwin) {
  struct Case {
    const char* what;
    Triple far_axis;
    double pad_lift;  // the pad moved up off both bars, metres
    double gap;       // the clearance every part is drawn apart by, metres
    bool near_follows;
    std::optional<TwinCrank> twin;
  };
  const std::vector<Case> cases = {
      {"drawn as assembled", {1, 0, 0}, 0.0, 0.0, false, TwinCrank{"far", 1.0}},
      {"the twin's line pointing back", {-1, 0, 0}, 0.0, 0.0, false, TwinCrank{"far", -1.0}},
      {"exported a clearance apart", {1, 0, 0}, 0.0, 0.002, false, TwinCrank{"far", 1.0}},
      {"a line across is no twin", {0, 0, 1}, 0.0, 0.0, false, std::nullopt},
      {"a coupler out of reach", {1, 0, 0}, 0.005, 0.0, false, std::nullopt},
      {"a mimic follower goes where its leader takes it", {1, 0, 0}, 0.0, 0.0, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FourBar bar(c.far_axis, c.gap);
    bar.parts[3].mesh.vertices.col(2).array() += c.pad_lift;
    if (c.near_follows) bar.joints[0].mimic = std::pair<std::string, double>{"far", 1.0};
    const auto twins = twin_cranks(bar.parts, bar.joints);
    // The far bar carries the coupler itself: it reaches nothing the near bar carries.
    EXPECT_FALSE(twins.count("far"));
    EXPECT_FALSE(twins.count("pad"));
    const auto it = twins.find("near");
    ASSERT_EQ(it != twins.end(), c.twin.has_value());
    if (!c.twin) continue;
    EXPECT_EQ(it->second.child, c.twin->child);
    EXPECT_EQ(it->second.sign, c.twin->sign);
  }
}

// A bar that reaches the couplers of two neighbours has no one twin.
TEST(TwinCranks, ABarBetweenTwoLinkagesHasNoTwin) {
  FourBar bar;
  bar.parts.push_back(box("far2", {-0.005, -0.095, 0.0}, {0.005, -0.085, 0.06}));
  bar.parts.push_back(box("pad2", {-0.005, -0.095, 0.06}, {0.005, -0.025, 0.07}));
  bar.joints.push_back(kinemora::testing::joint("base", "far2", JointKind::REVOLUTE).axis({1, 0, 0}).at({0.0, -0.09, 0.0}));
  bar.joints.push_back(kinemora::testing::joint("far2", "pad2", JointKind::REVOLUTE).axis({1, 0, 0}).at({0.0, -0.09, 0.06}));
  EXPECT_FALSE(twin_cranks(bar.parts, bar.joints).count("near"));
}

}  // namespace
}  // namespace kinemora::joints
