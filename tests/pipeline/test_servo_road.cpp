// Servo contraction and structural-member demotion inside the
// joint-derivation stage, and the robot descriptions they lead to, read back
// by urdfdom (CU) and MuJoCo (MJ).
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <algorithm>
#include <cmath>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/box_mesh.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  AssemblyPart p{testing::box_part_mesh(name, lo, hi), -1};
  p.mesh.is_watertight = true;
  return p;
}

std::pair<Parts, Joints> derive(Parts parts, const DerivationOptions& options = {}) {
  DerivationOptions o = options;
  o.summarize_names = false;
  return prepare_parts_and_joints("assembly.obj", std::move(parts), o);
}

std::string describe(const Joints& joints) {
  std::string text;
  for (const auto& j : joints)
    text += j.parent + " -> " + j.child + " " + std::string(to_string(j.kind)) + " " + j.source + "\n";
  return text;
}

// A hobby servo (metres): a case on a bracket, a horn on its off-centre
// output (axis +z through x = 0.006), an arm on the horn, 4 mm clear of the
// case. Case and horn carry one vendor name but for their suffix; the horn
// was read from a B-rep, so its round face is known.
Parts servo_arm() {
  Parts parts = {box("bracket", {-0.02, -0.01, -0.005}, {0.02, 0.01, 0.0}),
                 box("MG996R_1", {-0.012, -0.006, 0.0}, {0.012, 0.006, 0.022}),
                 box("MG996R_2", {0.0, -0.006, 0.022}, {0.012, 0.006, 0.026}),
                 box("arm", {-0.004, -0.005, 0.026}, {0.08, 0.005, 0.03})};
  parts[2].mesh.brep = BRepFeatures{};
  parts[2].mesh.brep->cylinders.push_back({{0.006, 0.0, 0.024}, {0, 0, 1}, 0.005, 2e-4});
  return parts;
}

TEST(ServoRoad, AServoBecomesOneHingeFromBracketToArm) {
  // Consolidation off: the servo's own joints show.
  PipelineOptions keep;
  keep.derivation.consolidate_rigid = false;
  keep.derivation.consolidate_subassemblies = false;
  auto [parts, joints] = derive(servo_arm(), keep.derivation);
  const auto find = [&](const std::string& p, const std::string& c) {
    return std::find_if(joints.begin(), joints.end(), [&](const auto& j) { return j.parent == p && j.child == c; });
  };
  ASSERT_NE(find("bracket", "MG996R_1"), joints.end()) << describe(joints);
  EXPECT_EQ(find("bracket", "MG996R_1")->kind, JointKind::FIXED);
  ASSERT_NE(find("arm", "MG996R_2"), joints.end()) << describe(joints);
  EXPECT_EQ(find("arm", "MG996R_2")->kind, JointKind::FIXED);
  const auto hinge = find("bracket", "arm");
  ASSERT_NE(hinge, joints.end()) << describe(joints);
  EXPECT_EQ(hinge->kind, JointKind::REVOLUTE);
  EXPECT_EQ(hinge->source, "servo:contracted");
  EXPECT_GE(hinge->confidence, 0.92);
  ASSERT_TRUE(hinge->axis);
  EXPECT_NEAR(std::abs((*hinge->axis)[2]), 1.0, 1e-9);
  EXPECT_NEAR(hinge->origin_xyz[0], 0.006, 1e-9);
  EXPECT_NEAR(hinge->origin_xyz[1], 0.0, 1e-9);

  // With the default consolidation: two links and the hinge between them;
  // urdfdom finds one root, MuJoCo one hinge on the horn's axis line.
  auto [links, merged] = derive(servo_arm());
  ASSERT_EQ(merged.size(), 1u) << describe(merged);
  EXPECT_EQ(merged[0].kind, JointKind::REVOLUTE);
  ASSERT_EQ(links.size(), 2u);
  for (const auto& l : links) {
    const auto& from = l.mesh.merged_from;
    const std::string servo_piece = l.mesh.name == "bracket" ? "MG996R_1" : "MG996R_2";
    EXPECT_NE(std::find(from.begin(), from.end(), servo_piece), from.end()) << l.mesh.name;
  }

  testing::TempDir dir;
  auto builder = assemble::build_robot("servo", links, merged, dir / "meshes", {.static_base = false});
  const fs::path urdf = dir / "servo.urdf";
  const std::string text = builder.export_urdf();
  write_text_atomic(urdf, text);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", urdf.string()}).exit_code, 0);
  const auto model = urdf::parseURDF(text);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->getRoot()->name, merged[0].parent);

  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  ASSERT_NE(m, nullptr) << error;
  ASSERT_EQ(m->njnt, 1);
  EXPECT_EQ(m->jnt_type[0], mjJNT_HINGE);
  mjData* d = mj_makeData(m);
  mj_forward(m, d);
  EXPECT_NEAR(std::abs(d->xaxis[2]), 1.0, 1e-6);
  EXPECT_NEAR(d->xanchor[0], 0.006, 1e-6);
  EXPECT_NEAR(d->xanchor[1], 0.0, 1e-6);
  mj_deleteData(d);
  mj_deleteModel(m);
}

// The bundled sample's turning bar renamed "mast": the hinge that mesh
// geometry reads on it is frozen unless structural members are let be.
TEST(StructuralRoad, AMastKeepsNoInferredHinge) {
  testing::TempDir dir;
  write_text_atomic(dir / "crane.obj", testing::sample_obj_with_spindle_named("mast"));

  for (const bool ignore : {true, false}) {
    PipelineOptions options;
    options.record.collect_uploads = false;
    options.derivation.ignore_structural = ignore;
    const ConversionResult r = convert(dir / "crane.obj", dir / (ignore ? "frozen" : "free"), options);
    const JointPrediction* mast = testing::joint_of(r, "mast");
    ASSERT_NE(mast, nullptr) << describe(r.joints);
    if (ignore) {
      EXPECT_EQ(mast->kind, JointKind::FIXED);
      EXPECT_EQ(mast->source, "structural:fixed-member");
      EXPECT_GE(mast->confidence, 0.85);
      EXPECT_FALSE(mast->axis);
    } else {
      EXPECT_EQ(mast->kind, JointKind::REVOLUTE) << mast->source;
    }
  }
}

}  // namespace
}  // namespace kinemora::pipeline
