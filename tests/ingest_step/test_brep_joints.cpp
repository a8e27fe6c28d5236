// STEP assemblies without declared kinematic pairs, written by OpenCASCADE
// and converted end to end: the joints come from the parts' B-rep faces. The
// written URDF is read back by urdfdom's check_urdf (it must parse) and by
// MuJoCo, whose joint types and world axes are compared with the expected
// joint within 1 degree.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <gp_Ax2.hxx>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "step_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/mujoco_compiler.hpp"

namespace {

using namespace kinemora;
namespace fx = kinemora::testing::step;
namespace fs = std::filesystem;

// Cylinder from `base` along `dir`, millimetres.
TopoDS_Shape rod(const gp_Pnt& base, const gp_Dir& dir, double radius, double length) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(base, dir), radius, length).Shape();
}

struct SimJoint {
  int type = -1;      // mjJNT_HINGE, mjJNT_SLIDE, ...
  Eigen::Vector3d axis;  // world frame
};

// The URDF as MuJoCo loads it (paths kept, static bodies not fused), with
// each joint's type and world axis after mj_forward.
std::vector<SimJoint> mujoco_joints(const fs::path& urdf) {
  const std::string text = kinemora::testing::with_full_mujoco_compiler(read_text_file(urdf));
  const fs::path copy = urdf.parent_path() / "mujoco_check.urdf";
  write_text_atomic(copy, text);
  char error[1000] = "";
  mjModel* model = mj_loadXML(copy.c_str(), nullptr, error, sizeof error);
  fs::remove(copy);
  EXPECT_NE(model, nullptr) << error;
  if (model == nullptr) return {};
  mjData* data = mj_makeData(model);
  mj_forward(model, data);
  std::vector<SimJoint> joints;
  for (int j = 0; j < model->njnt; ++j)
    joints.push_back({model->jnt_type[j], Eigen::Vector3d(data->xaxis[3 * j], data->xaxis[3 * j + 1],
                                                          data->xaxis[3 * j + 2])});
  mj_deleteData(data);
  mj_deleteModel(model);
  return joints;
}

bool check_urdf_accepts(const fs::path& urdf) {
  const std::string command = "check_urdf '" + urdf.string() + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool within_one_degree(const Eigen::Vector3d& axis, const Eigen::Vector3d& want) {
  return std::abs(axis.normalized().dot(want.normalized())) >= std::cos(M_PI / 180.0);
}

pipeline::ConversionResult convert_file(const fs::path& input, const fs::path& out) {
  pipeline::PipelineOptions options;
  options.orient.orient_up = false;  // keep the file's frame so the expected axes hold
  options.record.collect_uploads = false;
  return pipeline::convert(input, out, options);
}

pipeline::ConversionResult convert_step(fx::Doc& doc, const kinemora::testing::TempDir& dir, const std::string& stem) {
  const fs::path input = dir / (stem + ".step");
  doc.write_step(input);
  return convert_file(input, dir / stem);
}

const JointPrediction* only_moving_joint(const pipeline::ConversionResult& r) {
  const JointPrediction* moving = nullptr;
  for (const auto& j : r.joints)
    if (j.kind != JointKind::FIXED) {
      if (moving != nullptr) return nullptr;
      moving = &j;
    }
  return moving;
}

// A movable joint of `kind` from the B-rep classifier (source starting with
// `source`) along `axis`, the only movable joint of the robot, as urdfdom and
// MuJoCo read it.
void expect_one_joint(const pipeline::ConversionResult& r, JointKind kind, const std::string& source,
                      const Eigen::Vector3d& axis) {
  ASSERT_TRUE(fs::is_regular_file(r.urdf_path));
  EXPECT_TRUE(check_urdf_accepts(r.urdf_path));
  const JointPrediction* j = only_moving_joint(r);
  ASSERT_NE(j, nullptr) << "expected exactly one movable joint among " << r.joints.size();
  EXPECT_EQ(j->kind, kind) << j->parent << " -> " << j->child << " " << j->source;
  EXPECT_EQ(j->source.rfind(source, 0), 0u) << j->source;
  ASSERT_TRUE(j->axis);
  EXPECT_TRUE(within_one_degree(Eigen::Vector3d((*j->axis)[0], (*j->axis)[1], (*j->axis)[2]), axis));

  const auto sim = mujoco_joints(r.urdf_path);
  ASSERT_EQ(sim.size(), 1u);
  EXPECT_EQ(sim[0].type, kind == JointKind::PRISMATIC ? mjJNT_SLIDE : mjJNT_HINGE);
  EXPECT_TRUE(within_one_degree(sim[0].axis, axis)) << sim[0].axis.transpose();
}

// A crank (a shaft of radius 5 mm along x with a lever at its end) through a
// bore of `bore` mm in a small bearing block that stands on a large frame.
// The frame sets the assembly's scale: the block and the crank are far
// smaller, so a tight fit between them is a press fit, not a pivot. With a
// `facet` deflection (mm) the block and the crank come as if converted from
// triangle meshes, one planar face per triangle.
void crank_in_block(fx::Doc& d, double bore, double facet = 0.0) {
  const auto as_made = [facet](const TopoDS_Shape& s) { return facet > 0.0 ? fx::faceted(s, facet) : s; };
  const TDF_Label top = d.assembly("bench");
  d.place(top, d.part(fx::box(-140, -140, -30, 300, 300, 30), "frame"));
  d.place(top, d.part(as_made(fx::cut(fx::box(0, 0, 0, 20, 20, 40), rod(gp_Pnt(-1, 10, 30), gp::DX(), bore, 22))),
                      "block"));
  d.place(top, d.part(as_made(BRepAlgoAPI_Fuse(rod(gp_Pnt(-20, 10, 30), gp::DX(), 5.0, 60),
                                               fx::box(36, 5, 25, 6, 40, 10)).Shape()),
                      "crank"));
}

TEST(BrepJointsEndToEnd, ShaftInARunningFitBoreTurnsAboutTheShaftAxis) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  crank_in_block(d, 5.1);
  const pipeline::ConversionResult r = convert_step(d, dir, "running");
  expect_one_joint(r, JointKind::REVOLUTE, "brep:coaxial-pair", Eigen::Vector3d::UnitX());
}

// The faceted shaft's flats lie against the faceted bore's flats all round.
// Read as the round faces they stand for, shaft and bore make the B-rep
// pivot; none of their flats may pose as a sliding wall.
TEST(BrepJointsEndToEnd, FacetedShaftInAFacetedBoreTurnsAboutItsAxis) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  crank_in_block(d, 5.1, 0.05);
  const pipeline::ConversionResult r = convert_step(d, dir, "faceted");
  for (const auto& j : r.joints) EXPECT_NE(j.source, "brep:prismatic-walls") << j.parent << " -> " << j.child;
  expect_one_joint(r, JointKind::REVOLUTE, "brep:coaxial-pair", Eigen::Vector3d::UnitX());
}

TEST(BrepJointsEndToEnd, ShaftPressedIntoATightBoreIsFixed) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  crank_in_block(d, 5.02);
  const pipeline::ConversionResult r = convert_step(d, dir, "press");
  ASSERT_TRUE(fs::is_regular_file(r.urdf_path));
  EXPECT_TRUE(check_urdf_accepts(r.urdf_path));
  EXPECT_EQ(only_moving_joint(r), nullptr);
  // The press fit is a confident rigid joint: the crank joins the block's link.
  for (const auto& j : r.joints) {
    EXPECT_EQ(j.kind, JointKind::FIXED) << j.source;
    EXPECT_NE(j.child, "crank");
    EXPECT_NE(j.parent, "crank");
  }
  EXPECT_TRUE(mujoco_joints(r.urdf_path).empty());
}

TEST(BrepJointsEndToEnd, BlockBetweenTwoWallsSlidesAlongThem) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  const TDF_Label top = d.assembly("guide");
  // A channel along y: floor at z = 10, walls at x = 20 and x = 40.
  d.place(top, d.part(fx::cut(fx::box(0, 0, 0, 60, 80, 30), fx::box(20, -1, 10, 20, 82, 21)), "channel"));
  d.place(top, d.part(fx::box(20, 25, 10, 20, 30, 15), "block"));
  const pipeline::ConversionResult r = convert_step(d, dir, "walls");
  expect_one_joint(r, JointKind::PRISMATIC, "brep:prismatic-walls", Eigen::Vector3d::UnitY());
}

TEST(BrepJointsEndToEnd, RodInABarrelWithActuatorNamesSlides) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  const TDF_Label top = d.assembly("actuator");
  // A barrel along z with a 6 mm bore from z = 10; the rod stands on the
  // bore's floor and reaches out of it.
  d.place(top, d.part(fx::cut(fx::cylinder(0, 0, 0, 10, 100), fx::cylinder(0, 0, 10, 6, 91)), "hydraulic_barrel"));
  d.place(top, d.part(fx::cylinder(0, 0, 10, 5, 120), "piston_rod"));
  const pipeline::ConversionResult r = convert_step(d, dir, "telescope");
  expect_one_joint(r, JointKind::PRISMATIC, "brep:telescoping", Eigen::Vector3d::UnitZ());
}

TEST(BrepJointsEndToEnd, PlainPivotOfPlatePinAndBoredArmHasOneRevoluteOnThePin) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  const TDF_Label top = d.assembly("pivot");
  d.place(top, d.part(fx::cut(fx::box(0, 0, 0, 100, 60, 10), fx::cylinder(20, 30, -1, 4, 12)), "plate"));
  d.place(top, d.part(fx::cylinder(20, 30, 0, 4, 30), "pin"));
  d.place(top, d.part(fx::cut(fx::box(10, 22, 12, 80, 16, 8), fx::cylinder(20, 30, 11, 4.1, 10)), "arm"));
  const pipeline::ConversionResult r = convert_step(d, dir, "pivot");
  expect_one_joint(r, JointKind::REVOLUTE, "brep:coaxial-pair", Eigen::Vector3d::UnitZ());
}

// A pivot as a user names it: a pin pressed into the plate, the only link to
// an arm that rests on the plate and turns on the pin in a running-fit bore.
// Nothing clamps the arm, so the pin is its axle.
void named_pivot(fx::Doc& d, const TDF_Label& top) {
  d.place(top, d.part(fx::cut(fx::box(0, 0, 0, 100, 60, 10), fx::cylinder(20, 30, -1, 4, 12)), "base_plate"));
  d.place(top, d.part(fx::cylinder(20, 30, 0, 4, 30), "pivot_pin"));
  d.place(top, d.part(fx::cut(fx::box(10, 22, 12, 80, 16, 8), fx::cylinder(20, 30, 11, 4.1, 10)), "swing_arm"));
}

TEST(BrepJointsEndToEnd, NamedPinStandingInThePlateIsTheArmsAxle) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  named_pivot(d, d.assembly("pivot"));
  const pipeline::ConversionResult r = convert_step(d, dir, "named_pivot");
  ASSERT_TRUE(fs::is_regular_file(r.urdf_path));
  const JointPrediction* j = only_moving_joint(r);
  ASSERT_NE(j, nullptr) << "expected exactly one movable joint among " << r.joints.size();
  EXPECT_EQ(j->kind, JointKind::REVOLUTE) << j->source;
  ASSERT_TRUE(j->axis);
  EXPECT_TRUE(within_one_degree(Eigen::Vector3d((*j->axis)[0], (*j->axis)[1], (*j->axis)[2]), Eigen::Vector3d::UnitZ()));
  const auto sim = mujoco_joints(r.urdf_path);
  ASSERT_EQ(sim.size(), 1u);
  EXPECT_EQ(sim[0].type, mjJNT_HINGE);
  EXPECT_TRUE(within_one_degree(sim[0].axis, Eigen::Vector3d::UnitZ())) << sim[0].axis.transpose();
}

TEST(BrepJointsEndToEnd, BoltWithHeadAndNutClampingTheArmIsNoAxle) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  const TDF_Label top = d.assembly("clamped");
  d.place(top, d.part(fx::cut(fx::box(0, 0, 0, 100, 60, 10), fx::cylinder(20, 30, -1, 4.1, 12)), "base_plate"));
  d.place(top, d.part(fx::cut(fx::box(10, 22, 10, 80, 16, 8), fx::cylinder(20, 30, 9, 4.1, 10)), "swing_arm"));
  // Shank through both bores, head on the arm, nut under the plate.
  d.place(top, d.part(BRepAlgoAPI_Fuse(fx::cylinder(20, 30, -6, 4, 24), fx::cylinder(20, 30, 18, 7, 4)).Shape(),
                      "hex_bolt"));
  d.place(top, d.part(fx::cut(fx::cylinder(20, 30, -6, 7, 6), fx::cylinder(20, 30, -7, 4, 8)), "hex_nut"));
  const pipeline::ConversionResult r = convert_step(d, dir, "clamped");
  ASSERT_TRUE(fs::is_regular_file(r.urdf_path));
  for (const auto& j : r.joints) EXPECT_EQ(j.kind, JointKind::FIXED) << j.parent << " -> " << j.child << " " << j.source;
  EXPECT_TRUE(mujoco_joints(r.urdf_path).empty());
}

// IGES solids (no names) carry the same B-rep faces.
TEST(BrepJointsEndToEnd, IgesBlockBetweenTwoWallsSlidesAlongThem) {
  kinemora::testing::TempDir dir;
  const fs::path input = dir / "guide.igs";
  fx::write_iges(input, fx::compound({fx::cut(fx::box(0, 0, 0, 60, 80, 30), fx::box(20, -1, 10, 20, 82, 21)),
                                      fx::box(20, 25, 10, 20, 30, 15)}));
  expect_one_joint(convert_file(input, dir / "iges"), JointKind::PRISMATIC, "brep:prismatic-walls",
                   Eigen::Vector3d::UnitY());
}

}  // namespace
