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

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/schema/match.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;
using joints::testing::bored_cylinder;

TriMesh box(const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); }
TriMesh at(const TriMesh& m, const Vec3& offset) { return shapes::translated(m, offset); }

// Millimetres, z up: a bored pedestal and six flat links in rising layers,
// 100 mm apart along x. Each link turns on a boss in the bore of the ring
// that ends the link below it.
std::vector<std::pair<std::string, TriMesh>> six_link_arm() {
  const int facets = 32;
  const std::vector<std::string> names = {"shoulder_link", "upper_arm_link", "forearm_link",
                                          "wrist_1_link",  "wrist_2_link",   "wrist_3_link"};
  std::vector<std::pair<std::string, TriMesh>> out = {
      {"base", at(bored_cylinder(6.0, 40.0, 20.0, facets), Vec3(0, 0, -10))}};
  for (int k = 0; k < 6; ++k) {
    const double x = 100.0 * k, z = 8.0 * k;
    std::vector<TriMesh> pieces = {box({x - 12, -10, z}, {x + 90, 10, z + 8}),
                                   at(bored_cylinder(5.0, 10.0, 8.0, facets), Vec3(x + 100, 0, z + 4))};
    if (k == 0) pieces.push_back(at(shapes::cylinder(6.0, 20.0, facets), Vec3(0, 0, -10)));
    else pieces.push_back(at(shapes::cylinder(5.0, 8.0, facets), Vec3(x, 0, z - 4)));
    out.emplace_back(names[k], shapes::concatenate(pieces));
  }
  return out;
}

PipelineOptions quick(std::optional<std::string> robot_class) {
  PipelineOptions o;
  o.collect_uploads = false;
  o.write_zip = false;
  o.robot_class = std::move(robot_class);
  return o;
}

TEST(SchemaRoad, NamedArmGetsSixRevoluteJointsWithTheArchetypeRanges) {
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
  for (const auto& role : arch->roles) range_of[role.role] = *role.limits;
  const Json& assigned = applied.at("role_assignments");
  for (const char* child : {"upper_arm_link", "forearm_link", "wrist_1_link", "wrist_2_link", "wrist_3_link"})
    EXPECT_TRUE(assigned.contains(child)) << child;
  const ConversionResult plain = convert(input, dir / "plain", quick(std::nullopt));
  EXPECT_FALSE(plain.report("schema"));
  int changed = 0;
  for (const JointPrediction* j : revolute) {
    const auto other = std::find_if(plain.joints.begin(), plain.joints.end(),
                                    [&](const JointPrediction& p) { return p.child == j->child; });
    ASSERT_NE(other, plain.joints.end()) << j->child;
    if (other->limits == j->limits) continue;
    ++changed;
    ASSERT_TRUE(assigned.contains(j->child)) << j->child;
    EXPECT_EQ(j->limits, range_of.at(assigned.at(j->child).get<std::string>())) << j->child;
  }
  EXPECT_EQ(changed, applied.at("limits_filled").get<int>());
  EXPECT_GE(changed, 1);

  const std::string command = "check_urdf '" + r.urdf_path.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  std::string error;
  mjModel* model = testing::load_in_mujoco(r.urdf_path, error);
  ASSERT_NE(model, nullptr) << error;
  int hinges = 0;
  for (int j = 0; j < model->njnt; ++j) hinges += model->jnt_type[j] == mjJNT_HINGE;
  EXPECT_EQ(hinges, 6);
  mj_deleteModel(model);
}

}  // namespace
}  // namespace kinemora::pipeline
