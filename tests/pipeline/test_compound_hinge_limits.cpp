// A hinge the compound pass adds turns about a line of its own: where the
// hinge it was split from holds no range of the motion priors, the added one
// asks the priors as every joint did (the physics sweep then narrows it as
// any prior), and a robot with the motion priors off leaves it as it was.
// A range the priors gave the original joint is carried as before.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "joints/compound_fixture.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/priors/motion_prior.hpp"

namespace kinemora::pipeline {
namespace {

TEST(CompoundHingeLimits, AnAddedHingeAsksTheMotionPriorsWhereItsOriginalHoldsNone) {
  const std::vector<AssemblyPart> parts = joints::testing::parts_of(joints::testing::hip_meshes(true));
  const auto found = joints::knuckle_prediction("pelvis", "thigh",
                                                geometry::MeshRef(parts[1].mesh.vertices, parts[1].mesh.faces),
                                                geometry::MeshRef(parts[0].mesh.vertices, parts[0].mesh.faces),
                                                joints::testing::kHipCentre);
  ASSERT_TRUE(found);
  const std::string added = joints::compound_link_name("thigh", 1);
  const auto prior = priors::suggest_motion("humanoid", added, JointKind::REVOLUTE);
  ASSERT_TRUE(prior && prior->limits);
  const std::pair<double, double> carried{-0.3, 0.2};
  const struct {
    const char* what;
    std::optional<std::pair<double, double>> limits;  // the original hinge's
    std::optional<std::string> limits_source;
    bool priors_on;
    std::optional<std::pair<double, double>> want;  // the added hinge's
  } cases[] = {
      {"no range of its own: the prior's", std::nullopt, std::nullopt, true, prior->limits},
      {"the motion priors off: none", std::nullopt, std::nullopt, false, std::nullopt},
      {"the original's prior: carried", carried, "corpus:motion(token)", true, carried},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JointPrediction j = *found;
    j.limits = c.limits;
    j.limits_source = c.limits_source;
    DerivationOptions o;
    o.robot_class = "humanoid";
    if (!c.priors_on) o.disabled_passes = {"apply_motion_priors"};
    const auto [out_parts, joints] =
        run_derivation_passes("hip.obj", parts, {j}, o, standard_derivation_passes(), {"split_compound_joints"});
    ASSERT_EQ(joints.size(), 2u);
    const JointPrediction& hinge = joints[0].child == added ? joints[0] : joints[1];
    const JointPrediction& original = joints[0].child == added ? joints[1] : joints[0];
    ASSERT_EQ(hinge.child, added);
    EXPECT_EQ(hinge.source, joints::kSourceCompound);
    EXPECT_EQ(hinge.limits, c.want);
    EXPECT_EQ(hinge.limits_source.has_value(), c.want.has_value());
    if (hinge.limits_source) {
      EXPECT_TRUE(hinge.limits_source->starts_with("corpus:motion(")) << *hinge.limits_source;
    }
    EXPECT_EQ(original.limits, c.limits);  // the original hinge as it was
    EXPECT_EQ(original.limits_source, c.limits_source);
  }
}

}  // namespace
}  // namespace kinemora::pipeline
