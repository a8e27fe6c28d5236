// Hardware passes and link consolidation inside the joint-derivation stage,
// and the robot descriptions they lead to, read back by urdfdom (CU) and
// MuJoCo (MJ).
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi, double mass) {
  AssemblyPart p{testing::box_part_mesh(name, lo, hi), -1};
  p.mesh.mass = mass;
  return p;
}

JointPrediction joint(const std::string& p, const std::string& c, JointKind kind, const std::string& source,
                      double confidence, const Triple& at = {0, 0, 0}) {
  auto j = kinemora::testing::joint(p, c, kind).source(source).confidence(confidence).at(at);
  if (kind != JointKind::FIXED) j.axis(Triple{0, 0, 1}).limits(-1.5, 1.5);
  return j;
}

struct Written {
  fs::path urdf;
  std::string text;
};

// The stage with this build's passes and a fixed joint reading in place of
// inference (when given), then the URDF, checked by check_urdf.
std::pair<Parts, Joints> derive(Parts parts, std::optional<Joints> inferred) {
  const DerivationPasses passes = inferred ? testing::passes_inferring(*inferred) : standard_derivation_passes();
  PipelineOptions options;
  options.derivation.summarize_names = false;
  return prepare_parts_and_joints("assembly.obj", std::move(parts), options.derivation, {}, passes);
}

Written write_urdf(const fs::path& dir, Parts& links, const Joints& joints) {
  auto builder = assemble::build_robot("road", links, joints, dir / "meshes", {.static_base = true});
  Written w{dir / "road.urdf", builder.export_urdf()};
  write_text_atomic(w.urdf, w.text);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", w.urdf.string()}).exit_code, 0);
  return w;
}

// Three links of a planar linkage, each a bar with a pin bore at both ends:
// neighbours share one pin line, and every bar's two bores lie parallel to
// every other's. Each pin stays a hinge.
TEST(ConsolidationRoad, PlanarLinkageKeepsAHingePerPin) {
  auto bar = [](const std::string& name, double x0, double width) {
    AssemblyPart p = box(name, {x0 - 0.01, -width, 0}, {x0 + 0.11, width, 0.005}, 0.05);
    p.mesh.brep = BRepFeatures{};
    for (double x : {x0, x0 + 0.1}) p.mesh.brep->cylinders.push_back({{x, 0, 0.002}, {0, 0, 1}, 0.003, 1e-4});
    return p;
  };
  const Joints inferred = {joint("crank", "coupler", JointKind::REVOLUTE, "brep:coaxial-pair", 0.9, {0.1, 0, 0}),
                           joint("coupler", "rocker", JointKind::REVOLUTE, "brep:coaxial-pair", 0.9, {0.2, 0, 0})};
  auto [links, joints] = derive({bar("crank", 0.0, 0.01), bar("coupler", 0.1, 0.011), bar("rocker", 0.2, 0.012)}, inferred);
  ASSERT_EQ(joints.size(), 2u);
  for (const auto& j : joints) EXPECT_EQ(j.kind, JointKind::REVOLUTE) << j.child << " " << j.source;

  testing::TempDir dir;
  const Written w = write_urdf(dir.path(), links, joints);
  std::string error;
  mjModel* m = testing::load_in_mujoco(w.urdf, error);
  ASSERT_NE(m, nullptr) << error;
  int hinges = 0;
  for (int j = 0; j < m->njnt; ++j) hinges += m->jnt_type[j] == mjJNT_HINGE;
  EXPECT_EQ(hinges, 2);
  mj_deleteModel(m);
}

// Two M3 screws through a base plate under an arm: absorbed before the
// contact graph, they leave two links, the plate carrying their mass.
TEST(ConsolidationRoad, AbsorbedScrewsLeaveTwoLinksWithTheSummedMass) {
  const Parts parts = {box("base_plate", {-0.05, -0.05, 0}, {0.05, 0.05, 0.01}, 0.2),
                       box("M3x12 Screw", {-0.03, -0.0015, -0.001}, {-0.027, 0.0015, 0.011}, 0.003),
                       box("arm", {-0.01, -0.01, 0.01}, {0.01, 0.01, 0.15}, 0.1),
                       box("M3x12 Screw_2", {0.027, -0.0015, -0.001}, {0.03, 0.0015, 0.011}, 0.003)};
  auto [links, joints] = derive(parts, std::nullopt);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].mesh.merged_from, (std::vector<std::string>{"base_plate", "M3x12 Screw", "M3x12 Screw_2"}));
  ASSERT_EQ(joints.size(), 1u);

  testing::TempDir dir;
  const Written w = write_urdf(dir.path(), links, joints);
  const auto model = urdf::parseURDF(w.text);
  ASSERT_TRUE(model);
  std::string error;
  mjModel* m = testing::load_in_mujoco(w.urdf, error);
  ASSERT_NE(m, nullptr) << error;
  const int plate = mj_name2id(m, mjOBJ_BODY, "base_plate");
  const int arm = mj_name2id(m, mjOBJ_BODY, "arm");
  ASSERT_GE(plate, 0);
  ASSERT_GE(arm, 0);
  EXPECT_NEAR(m->body_mass[plate], 0.206, 1e-9);
  EXPECT_NEAR(m->body_mass[arm], 0.1, 1e-9);
  mj_deleteModel(m);
}

// A base, an arm and a hand sub-assembly of three solids each, and a bearing
// on a declared STEP revolute: the sub-assemblies become one link each, the
// declared revolute stays.
TEST(ConsolidationRoad, SubassembliesBecomeOneLinkEach) {
  Parts parts;
  auto add = [&](const std::string& name, double x, std::vector<std::string> path) {
    // Sizes differ, so no two parts read as instances of one another.
    parts.push_back(box(name, {x, 0, 0}, {x + 0.04, 0.02, 0.02 + 0.002 * static_cast<double>(parts.size())}, 0.05));
    parts.back().mesh.assembly_path = std::move(path);
  };
  add("base", 0.0, {"robot"});
  add("bracket", 0.04, {"robot", "arm"});
  add("tube", 0.08, {"robot", "arm"});
  add("cover", 0.12, {"robot", "arm"});
  add("palm", 0.16, {"robot", "hand"});
  add("finger_plate", 0.20, {"robot", "hand"});
  add("cap", 0.24, {"robot", "hand"});
  add("6204 Bearing", -0.04, {"robot"});
  const Joints inferred = {
      joint("base", "bracket", JointKind::REVOLUTE, "step:ap242-revolute", 1.0, {0.04, 0.01, 0.01}),
      joint("bracket", "tube", JointKind::REVOLUTE, "brep:coaxial-pair", 0.6, {0.08, 0.01, 0.01}),  // a bolt
      joint("tube", "cover", JointKind::FIXED, "geometric:fixed-default", 0.5),
      joint("cover", "palm", JointKind::REVOLUTE, "brep:coaxial-pair", 0.9, {0.16, 0.01, 0.01}),
      joint("palm", "finger_plate", JointKind::FIXED, "geometric:fixed-default", 0.5),
      joint("finger_plate", "cap", JointKind::FIXED, "geometric:fixed-default", 0.5),
      joint("base", "6204 Bearing", JointKind::REVOLUTE, "step:ap242-revolute", 1.0, {0.0, 0.01, 0.01}),
  };
  auto [links, joints] = derive(parts, inferred);
  std::vector<std::string> names;
  for (const auto& l : links) names.push_back(l.mesh.name);
  EXPECT_EQ(names, (std::vector<std::string>{"base", "bracket", "palm", "6204 Bearing"}));
  const auto bearing = std::find_if(joints.begin(), joints.end(), [](const auto& j) { return j.child == "6204 Bearing"; });
  ASSERT_NE(bearing, joints.end());
  EXPECT_EQ(bearing->kind, JointKind::REVOLUTE);

  testing::TempDir dir;
  const Written w = write_urdf(dir.path(), links, joints);
  const auto model = urdf::parseURDF(w.text);
  ASSERT_TRUE(model);
  for (const auto& name : names) EXPECT_TRUE(model->getLink(name)) << name;
  for (const char* merged : {"tube", "cover", "finger_plate", "cap"}) EXPECT_FALSE(model->getLink(merged)) << merged;
  EXPECT_EQ(model->links_.size(), names.size() + 1);  // and the world link the fixed base hangs from
  int revolute = 0;
  for (const auto& [name, j] : model->joints_) revolute += j->type == urdf::Joint::REVOLUTE;
  EXPECT_EQ(revolute, 3);
}

}  // namespace
}  // namespace kinemora::pipeline
