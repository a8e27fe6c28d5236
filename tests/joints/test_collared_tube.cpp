// A round tube whose two ends sit in round collars of the parts at its ends
// joins them: the roll its own symmetry suggests at either collar is kept
// fixed for review. A tube free at its far end, a short round part and
// joints read from other evidence keep their reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/collared_tube.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// A collar about z: a ring of radius 55 mm, 20 mm tall, centred at height z.
TriMesh collar(double z) { return shapes::translated(shapes::open_tube(0.055, 0.02, 48), Vec3(0.0, 0.0, z)); }

TEST(CollaredTube, TubeHeldInTwoCollarsIsKeptFixedForReview) {
  struct Case {
    std::string what;
    double tube_length = 0.4;
    bool far_collar = true;
    std::string source = "geometric:whole-symmetry";
    bool demoted = true;
  };
  const std::vector<Case> cases = {
      {"a tube in a collar at each end"},
      {"a tube free at its far end", 0.4, false, "geometric:whole-symmetry", false},
      {"a short round part", 0.1, true, "geometric:whole-symmetry", false},
      {"a roll read from a band", 0.4, true, "geometric:knuckle-axis", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double half = 0.5 * c.tube_length;
    // The shoulder housing below with its collar round the tube's lower end;
    // the elbow housing above, with or without a collar round its upper end.
    const TriMesh shoulder =
        shapes::concatenate({shapes::box_between({-0.08, -0.08, -half - 0.15}, {0.08, 0.08, -half - 0.01}),
                             collar(-half + 0.005)});
    const TriMesh elbow_box = shapes::box_between({-0.08, -0.08, half + 0.01}, {0.08, 0.08, half + 0.15});
    const TriMesh elbow = c.far_collar ? shapes::concatenate({elbow_box, collar(half - 0.005)}) : elbow_box;
    const std::vector<AssemblyPart> parts = {{shapes::as_part("shoulder", shoulder), -1},
                                             {shapes::as_part("tube", shapes::cylinder(0.05, c.tube_length, 48)), -1},
                                             {shapes::as_part("elbow", elbow), -1}};
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("shoulder", "tube", JointKind::REVOLUTE)
            .axis({0.0, 0.0, 1.0})
            .at({0.0, 0.0, 0.0})
            .source(c.source)
            .confidence(0.85),
        // The same roll read at the other collar.
        kinemora::testing::joint("tube", "elbow", JointKind::REVOLUTE)
            .axis({0.0, 0.0, 1.0})
            .at({0.0, 0.0, half})
            .source("geometric:interface-symmetry")
            .confidence(0.77)};
    const auto demoted = demote_collared_tubes(parts, joints);
    if (!c.demoted) {
      EXPECT_TRUE(demoted.empty());
      EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
      EXPECT_EQ(joints[0].source, c.source);
      EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
      continue;
    }
    ASSERT_EQ(demoted, (std::vector<std::size_t>{0, 1}));
    for (const JointPrediction& j : joints) {
      EXPECT_EQ(j.kind, JointKind::FIXED);
      EXPECT_FALSE(j.axis);
      EXPECT_EQ(j.source, "geometric:tube-in-collars");
      EXPECT_LT(j.confidence, 0.85);
      EXPECT_NE(j.evidence.find("round collars of shoulder and elbow"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kinemora::joints
