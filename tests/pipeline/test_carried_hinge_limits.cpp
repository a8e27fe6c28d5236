// A hinge carried to a repeated limb after the motion priors ran comes with a
// full turn, which says nothing of its travel: it asks the priors as every
// joint did before it (the physics sweep then narrows it or puts it on its
// side as any prior), and a robot with the motion priors off leaves it as it
// was. The hinges it was carried from keep what they had.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "joints/repeat_copy_fixture.hpp"
#include "kinemora/joints/repeat_copy.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/priors/motion_prior.hpp"

namespace kinemora::pipeline {
namespace {

TEST(CarriedHingeLimits, AHingeCarriedToARepeatedLimbAsksTheMotionPriors) {
  for (const bool priors_on : {true, false}) {
    SCOPED_TRACE(priors_on ? "priors on" : "priors off");
    const joints::testing::Figure f = joints::testing::two_armed();
    DerivationOptions o;
    o.robot_class = "humanoid";
    // The arms' round drums are no wheels.
    o.disabled_passes = {"vehicle"};
    if (!priors_on) o.disabled_passes.push_back("apply_motion_priors");
    const auto [parts, out] =
        run_derivation_passes("arms.obj", f.parts, f.joints, o, standard_derivation_passes(), {"carry_repeated_hinges"});
    ASSERT_EQ(out.size(), f.joints.size());
    int carried = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const JointPrediction& j = out[i];
      SCOPED_TRACE(j.child);
      if (f.joints[i].kind != JointKind::FIXED) {
        // An original: as it was.
        EXPECT_EQ(j.limits, f.joints[i].limits);
        EXPECT_EQ(j.limits_source, f.joints[i].limits_source);
        continue;
      }
      ASSERT_EQ(j.kind, JointKind::REVOLUTE);
      EXPECT_EQ(j.source, joints::kSourceMirrorCopy);
      ++carried;
      const auto prior = priors::suggest_motion("humanoid", j.child, JointKind::REVOLUTE);
      ASSERT_TRUE(prior && prior->limits);
      if (priors_on) {
        EXPECT_EQ(j.limits, prior->limits);
        ASSERT_TRUE(j.limits_source);
        EXPECT_TRUE(j.limits_source->starts_with("corpus:motion(")) << *j.limits_source;
      } else {
        EXPECT_NE(j.limits, prior->limits);
        EXPECT_FALSE(j.limits_source);
      }
    }
    EXPECT_EQ(carried, 3);
  }
}

}  // namespace
}  // namespace kinemora::pipeline
