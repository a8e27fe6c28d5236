// Naming the robot class on the conversion road: the archetype schema runs
// and a six-link arm comes out with six revolute joints that carry the
// archetype's ranges, which urdfdom and MuJoCo read back.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/pipeline/convert.hpp"
#include "kinemora/schema/match.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/six_link_arm.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
using testing::six_link_arm;

// Passing std::nullopt leaves the robot class unnamed, which gives the baseline run its options.
// Nothing else differs between the two conversions, so any difference in their limits comes from
// naming the class.
PipelineOptions quick(std::optional<std::string> robot_class) {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.derivation.robot_class = std::move(robot_class);
  return o;
}

TEST(SchemaRoad, NamedArmGetsSixRevoluteJointsWithTheArchetypeRanges) {
  // The archetype cache outlives a single test within the process, so it is emptied to keep
  // entries left by an earlier test out of this one.
  schema::cache_clear_archetypes();
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "arm6.obj", six_link_arm());
  const ConversionResult r = convert(input, dir / "out", quick("robot arm"));

  std::vector<const JointPrediction*> revolute;
  for (const auto& j : r.joints)
    if (j.kind == JointKind::REVOLUTE) revolute.push_back(&j);
  ASSERT_EQ(revolute.size(), 6u);

  ASSERT_TRUE(r.report("schema"));
  const Json& report = *r.report("schema");
  EXPECT_EQ(report.at("matched"), "serial_arm_6dof");
  EXPECT_EQ(report.at("confident"), true);
  const Json& applied = report.at("applied");
  EXPECT_EQ(applied.at("dof_check").at("ok"), true) << applied.dump();

  // The named links found their roles; a joint whose range the schema
  // changed (against the same conversion without a class) has its role's range.
  const auto arch = schema::get_archetype("serial_arm_6dof");
  ASSERT_TRUE(arch);
  std::map<std::string, std::pair<double, double>> range_of;
  // Keyed by role name, because the check below goes from child link to role, and from role to
  // range.
  for (const auto& role : arch->roles) range_of[role.role] = *role.limits;
  const Json& assigned = applied.at("role_assignments");
  for (const char* child : {"upper_arm_link", "forearm_link", "wrist_1_link", "wrist_2_link", "wrist_3_link"})
    EXPECT_TRUE(assigned.contains(child)) << child;
  const ConversionResult plain = convert(input, dir / "plain", quick(std::nullopt));
  EXPECT_FALSE(plain.report("schema"));
  int changed = 0;
  for (const JointPrediction* j : revolute) {
    // Pairs joints by child name, so the comparison does not depend on both runs listing their
    // joints in the same order.
    const auto other = std::find_if(plain.joints.begin(), plain.joints.end(),
                                    [&](const JointPrediction& p) { return p.child == j->child; });
    ASSERT_NE(other, plain.joints.end()) << j->child;
    // An equal range counts as untouched, even if the schema wrote the same numbers again. Only
    // joints that get past this line need a role.
    if (other->limits == j->limits) continue;
    ++changed;
    ASSERT_TRUE(assigned.contains(j->child)) << j->child;
    EXPECT_EQ(j->limits, range_of.at(assigned.at(j->child).get<std::string>())) << j->child;
  }
  // The count found by comparison has to agree with the schema's own tally. Requiring at least one
  // change keeps the loop from passing without having compared a single range with its role's.
  EXPECT_EQ(changed, applied.at("limits_filled").get<int>());
  EXPECT_GE(changed, 1);

  const std::string command = "check_urdf '" + r.urdf_path.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  std::string error;
  mjModel* model = testing::load_in_mujoco(r.urdf_path, error);
  ASSERT_NE(model, nullptr) << error;
  int hinges = 0;
  // The comparison yields 0 or 1, so the sum is the number of hinge joints in the compiled model.
  for (int j = 0; j < model->njnt; ++j) hinges += model->jnt_type[j] == mjJNT_HINGE;
  EXPECT_EQ(hinges, 6);
  mj_deleteModel(model);
}

}  // namespace
}  // namespace kinemora::pipeline
