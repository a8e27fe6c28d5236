// Compound joints: a housing round two crossing lines turns about both, so
// the hinge found there becomes two revolutes through one massless link,
// which the model carries (token mass, no geometry) and MuJoCo loads with
// each hinge about its line in the chain's order; a plain pin stays one joint.
#include <mujoco/mujoco.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "joints/compound_fixture.hpp"
#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::assemble {
namespace {

namespace fs = std::filesystem;
using geometry::TriMesh;
using geometry::Vec3;

PartMesh part_of(std::string name, const TriMesh& mesh) {
  PartMesh p;
  p.name = std::move(name);
  p.vertices = mesh.vertices;
  p.faces = mesh.faces;
  return p;
}

std::vector<AssemblyPart> hip(bool across, joints::testing::HipBearings bearings = joints::testing::HipBearings::both) {
  std::vector<AssemblyPart> parts;
  for (const auto& [name, mesh] : joints::testing::hip_meshes(across, bearings)) parts.push_back({part_of(name, mesh), -1});
  return parts;
}

std::vector<JointPrediction> found_hinge(const std::vector<AssemblyPart>& parts) {
  const auto j = joints::knuckle_prediction("pelvis", "thigh", geometry::MeshRef(parts[1].mesh.vertices, parts[1].mesh.faces),
                                           geometry::MeshRef(parts[0].mesh.vertices, parts[0].mesh.faces),
                                           joints::testing::kHipCentre);
  if (!j) return {};
  return {*j};
}

// Writes the chain's URDF, loads it in MuJoCo and returns each hinge's world
// axis at the zero pose, in the engine's joint order (root first).
std::vector<Vec3> hinge_axes_in_mujoco(std::vector<AssemblyPart> parts, const std::vector<JointPrediction>& js) {
  const kinemora::testing::TempDir dir;
  auto builder = build_robot("hip", parts, js, dir.path() / "meshes", {.static_base = false});
  const engine::Robot robot = builder.build();
  EXPECT_EQ(robot.links.size(), 3u);
  const fs::path urdf = dir.path() / "hip.urdf";
  write_text_atomic(urdf, builder.export_urdf());
  char error[1000] = "";
  mjModel* model = mj_loadXML(urdf.c_str(), nullptr, error, sizeof error);
  EXPECT_NE(model, nullptr) << error;
  if (!model) return {};
  mjData* data = mj_makeData(model);
  mj_forward(model, data);
  std::vector<Vec3> axes;
  for (int i = 0; i < model->njnt; ++i)
    if (model->jnt_type[i] == mjJNT_HINGE) axes.emplace_back(data->xaxis[3 * i], data->xaxis[3 * i + 1], data->xaxis[3 * i + 2]);
  mj_deleteData(data);
  mj_deleteModel(model);
  return axes;
}

TEST(CompoundJoint, HousingRoundTwoLinesIsTwoRevolutesThroughOneMasslessLink) {
  auto parts = hip(true);
  auto js = found_hinge(parts);
  ASSERT_EQ(js.size(), 1u);
  EXPECT_EQ(joints::split_compound_joints(parts, js), 1u);
  ASSERT_EQ(js.size(), 2u);
  const std::string link = joints::compound_link_name("thigh", 1);
  EXPECT_EQ(js[0].parent, "pelvis");
  EXPECT_EQ(js[0].child, link);
  EXPECT_EQ(js[0].source, joints::kSourceCompound);
  EXPECT_LT(js[0].confidence, 0.85);
  EXPECT_EQ(js[1].parent, link);
  EXPECT_EQ(js[1].child, "thigh");
  ASSERT_TRUE(js[0].axis && js[1].axis);
  // The two axes: the pin (z) last, the housing's line (x) first, both
  // through the hip's centre.
  EXPECT_NEAR(std::abs((*js[1].axis)[2]), 1.0, 1e-3);
  EXPECT_NEAR(std::abs((*js[0].axis)[0]), 1.0, 1e-3);
  for (const auto& j : js)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(j.origin_xyz[i], joints::testing::kHipCentre[i], 0.3e-3);
  EXPECT_EQ(js[0].limits, js[1].limits);

  const LinkTree tree = plan_link_tree(parts, js);
  EXPECT_TRUE(tree.is_massless(link));
  EXPECT_EQ(tree.order, (std::vector<std::string>{"pelvis", link, "thigh"}));

  EXPECT_EQ(hinge_axes_in_mujoco(parts, js).size(), 2u);
}

// The cross between the two hinges turns in the parent about the first line
// and in the child about the second: the line whose wall the pelvis carries
// full round comes first, whichever of the two the hinge found was.
TEST(CompoundJoint, LineThePelvisBearsComesFirst) {
  using joints::testing::HipBearings;
  struct Case {
    HipBearings bearings;
    int first_axis;  // 2: the pin (z), 0: the housing's line (x)
  };
  for (const Case& c : {Case{HipBearings::pelvis_pin, 2}, Case{HipBearings::thigh_pin, 0}}) {
    SCOPED_TRACE(c.first_axis);
    auto parts = hip(true, c.bearings);
    auto js = found_hinge(parts);
    ASSERT_EQ(js.size(), 1u);
    const JointPrediction found = js[0];
    ASSERT_EQ(joints::split_compound_joints(parts, js), 1u);
    ASSERT_EQ(js.size(), 2u);
    const std::string link = joints::compound_link_name("thigh", 1);
    EXPECT_EQ(js[0].parent, "pelvis");
    EXPECT_EQ(js[0].child, link);
    EXPECT_EQ(js[1].parent, link);
    EXPECT_EQ(js[1].child, "thigh");
    ASSERT_TRUE(js[0].axis && js[1].axis);
    EXPECT_NEAR(std::abs((*js[0].axis)[c.first_axis]), 1.0, 1e-3);
    EXPECT_NEAR(std::abs((*js[1].axis)[2 - c.first_axis]), 1.0, 1e-3);
    // The hinge found keeps its own record wherever it stands in the chain.
    const JointPrediction& kept = c.first_axis == 2 ? js[0] : js[1];
    const JointPrediction& added = c.first_axis == 2 ? js[1] : js[0];
    EXPECT_EQ(kept.source, found.source);
    EXPECT_EQ(kept.axis, found.axis);
    EXPECT_EQ(added.source, joints::kSourceCompound);
    EXPECT_NE(added.evidence.find("'thigh'"), std::string::npos) << added.evidence;
    const LinkTree tree = plan_link_tree(parts, js);
    EXPECT_EQ(tree.order, (std::vector<std::string>{"pelvis", link, "thigh"}));
    // The engine turns the cross about the first line, as the chain says.
    const std::vector<Vec3> axes = hinge_axes_in_mujoco(parts, js);
    ASSERT_EQ(axes.size(), 2u);
    for (int h = 0; h < 2; ++h) EXPECT_NEAR(std::abs(axes[h][h == 0 ? c.first_axis : 2 - c.first_axis]), 1.0, 1e-6);
  }
}

TEST(CompoundJoint, PlainPinStaysOneJoint) {
  auto parts = hip(false);
  auto js = found_hinge(parts);
  ASSERT_EQ(js.size(), 1u);
  const auto before = js;
  EXPECT_EQ(joints::split_compound_joints(parts, js), 0u);
  EXPECT_EQ(js, before);
}

}  // namespace
}  // namespace kinemora::assemble
