// The part catalog's passes inside the joint-derivation stage, and what the
// robot description makes of them, read back by urdfdom and MuJoCo.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <numbers>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/library/catalog.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "pipeline/fixtures.hpp"
#include "support/box_mesh.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/mujoco_compiler.hpp"

namespace kinemora::pipeline {
namespace {

namespace fs = std::filesystem;
constexpr double kPi = std::numbers::pi;

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  AssemblyPart p{testing::box_part_mesh(name, lo, hi), -1};
  p.mesh.is_watertight = true;
  return p;
}

// An MG996R-sized servo case (40 x 20 x 54 mm) on a mount plate, its horn on
// the output shaft 10 mm off the case's centre line. The geometric reading
// gives the horn a slightly tilted axis and a full-turn placeholder range.
TEST(CatalogPasses, ServoCaseWithItsHornGivesTheDatasheetRange) {
  library::clear_catalog_cache();
  Parts parts = {box("mount", {-0.05, -0.05, -0.01}, {0.05, 0.05, 0.0}),
                 box("mg996r case", {-0.02, -0.01, 0.0}, {0.02, 0.01, 0.054}),
                 box("horn", {0.0, -0.003, 0.054}, {0.035, 0.003, 0.058})};
  const DerivationPasses passes = testing::passes_inferring([] {
    JointPrediction mount;
    mount.parent = "mount";
    mount.child = "mg996r case";
    mount.confidence = 0.9;
    JointPrediction horn;
    horn.parent = "mg996r case";
    horn.child = "horn";
    horn.kind = JointKind::REVOLUTE;
    horn.axis = Triple{0.05, 0.0, 1.0};
    horn.origin_xyz = {0.01, 0.0, 0.054};
    horn.limits = std::pair{-kPi, kPi};
    horn.confidence = 0.8;
    horn.source = "geometry:bore";
    return Joints{mount, horn};
  }());
  PipelineOptions options;
  options.derivation.summarize_names = false;
  auto [links, joints] = prepare_parts_and_joints("servo.obj", parts, options.derivation, {}, passes);
  const auto it = std::find_if(joints.begin(), joints.end(), [](const auto& j) { return j.child == "horn"; });
  ASSERT_NE(it, joints.end());
  EXPECT_EQ(it->kind, JointKind::REVOLUTE);
  ASSERT_TRUE(it->limits);
  EXPECT_DOUBLE_EQ(it->limits->first, 0.0);
  EXPECT_DOUBLE_EQ(it->limits->second, kPi);
  EXPECT_EQ(it->limits_source, "library:servo");
  ASSERT_TRUE(it->axis);
  EXPECT_NEAR((*it->axis)[0], 0.0, 1e-9);  // snapped to the case's long axis
  EXPECT_NEAR((*it->axis)[2], 1.0, 1e-9);

  testing::TempDir dir;
  auto builder = assemble::build_robot("servo_arm", links, joints, dir / "meshes", {.static_base = true});
  const fs::path urdf = dir / "servo_arm.urdf";
  std::string text = builder.export_urdf();
  write_text_atomic(urdf, text);

  // CU: check_urdf accepts the file and urdfdom reads the range.
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", urdf.string()}).exit_code, 0);
  const auto model = urdf::parseURDF(text);
  ASSERT_TRUE(model);
  int revolute = 0;
  for (const auto& [name, joint] : model->joints_) {
    if (joint->type != urdf::Joint::REVOLUTE) continue;
    ++revolute;
    ASSERT_TRUE(joint->limits);
    EXPECT_NEAR(joint->limits->lower, 0.0, 1e-9) << name;
    EXPECT_NEAR(joint->limits->upper, kPi, 1e-9) << name;
    EXPECT_NEAR(joint->axis.z, 1.0, 1e-9) << name;
  }
  EXPECT_EQ(revolute, 1);

  // MJ: MuJoCo compiles the same range.
  text = kinemora::testing::with_full_mujoco_compiler(text);
  const fs::path for_mujoco = dir / "servo_arm.mujoco.urdf";
  write_text_atomic(for_mujoco, text);
  char error[1000] = "";
  mjModel* m = mj_loadXML(for_mujoco.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  int hinges = 0;
  for (int j = 0; j < m->njnt; ++j) {
    if (m->jnt_type[j] != mjJNT_HINGE) continue;
    ++hinges;
    EXPECT_TRUE(m->jnt_limited[j]);
    EXPECT_NEAR(m->jnt_range[2 * j], 0.0, 1e-6);
    EXPECT_NEAR(m->jnt_range[2 * j + 1], kPi, 1e-6);
  }
  EXPECT_EQ(hinges, 1);
  mj_deleteModel(m);
}

// A conversion reports the catalog's sensors on the links that carry them.
TEST(CatalogPasses, ConversionReportsTheCatalogSensors) {
  library::clear_catalog_cache();
  testing::TempDir dir;
  const fs::path input =
      testing::write_obj(dir / "rover.obj", {{"chassis", {-0.15, -0.1, 0.0}, {0.15, 0.1, 0.1}},
                                             {"top_lidar", {-0.035, -0.035, 0.1}, {0.035, 0.035, 0.14}},
                                             {"base_imu", {0.05, 0.05, 0.1}, {0.07, 0.07, 0.102}}});
  PipelineOptions options;
  options.record.collect_uploads = false;
  options.physics.validate_sim = false;
  const ConversionResult r = convert(input, dir / "out", options);
  std::vector<std::string> got;
  for (const auto& s : r.sensors) got.push_back(s.dump());
  EXPECT_EQ(got, (std::vector<std::string>{R"({"link":"top_lidar","type":"lidar","name":"lidar_top_lidar"})",
                                           R"({"link":"base_imu","type":"imu","name":"imu_base_imu"})"}));
  // The sensors hang from fixed joints.
  for (const auto& j : r.joints)
    if (j.child == "top_lidar" || j.child == "base_imu") {
      EXPECT_EQ(j.kind, JointKind::FIXED) << j.child;
    }
}

}  // namespace
}  // namespace kinemora::pipeline
