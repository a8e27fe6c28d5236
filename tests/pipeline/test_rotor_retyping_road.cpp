// Multirotors, multi-degree-of-freedom joints and twin actuators on the
// conversion road, read back by urdfdom (CU) and MuJoCo (MJ).
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "joints/multirotor_fixture.hpp"
#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/export/multirotor_gazebo.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/propellers.hpp"
#include "kinemora/joints/rotors.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
namespace shapes = geometry::shapes;
using geometry::Vec3;
using joints::testing::box_between;
using joints::testing::NamedMesh;

PipelineOptions quick() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.derivation.summarize_names = false;
  return o;
}

// Joint counts of the URDF in MuJoCo, by type.
std::map<int, int> mujoco_joint_types(const fs::path& urdf) {
  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  EXPECT_NE(m, nullptr) << error;
  std::map<int, int> count;
  if (m == nullptr) return count;
  for (int j = 0; j < m->njnt; ++j) ++count[m->jnt_type[j]];
  mj_deleteModel(m);
  return count;
}

ConversionResult convert_scene(const fs::path& dir, const std::string& name, const std::vector<NamedMesh>& meshes) {
  const fs::path input = testing::write_obj(dir / "in" / (name + ".obj"), meshes);
  ConversionResult r = convert(input, dir / "out", quick());
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", r.urdf_path.string()}).exit_code, 0) << name;
  return r;
}

// A quadcopter's rotors spin on continuous joints off one airframe root; a
// gimbal hung under the frame keeps its own hinge.
TEST(RotorRetypingRoad, QuadcopterSpinsFourRotorsOffOneRoot) {
  for (const bool gimbal : {false, true}) {
    SCOPED_TRACE(gimbal ? "with gimbal" : "bare");
    testing::TempDir dir;
    const ConversionResult r = convert_scene(dir.path(), "quad", joints::testing::quadcopter({.gimbal = gimbal}));

    std::vector<std::string> rotors;
    for (const auto& j : r.joints)
      if (j.source == joints::kRotorSource && j.kind == JointKind::CONTINUOUS) {
        rotors.push_back(j.child);
        EXPECT_EQ(j.parent, "frame");
        ASSERT_TRUE(j.axis);
        EXPECT_NEAR((*j.axis)[2], 1.0, 1e-9);  // rotors up
      }
    EXPECT_EQ(rotors.size(), 4u);

    const auto model = urdf::parseURDFFile(r.urdf_path.string());
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->getRoot());
    EXPECT_EQ(model->getRoot()->name, "frame");
    int continuous = 0;
    for (const auto& [name, joint] : model->joints_) continuous += joint->type == urdf::Joint::CONTINUOUS;
    EXPECT_EQ(continuous, 4);
    // The propellers ride on their bells and the stators on the frame.
    for (const char* fused : {"prop_1", "stator_1"}) EXPECT_FALSE(model->getLink(fused)) << fused;
    if (gimbal) {
      EXPECT_TRUE(model->getLink("gimbal_yoke"));
      EXPECT_TRUE(model->getLink("camera"));
    }

    const auto types = mujoco_joint_types(r.urdf_path);
    EXPECT_EQ(types.count(mjJNT_HINGE) ? types.at(mjJNT_HINGE) : 0, gimbal ? 5 : 4);
  }
}

// A converted quadcopter's URDF, with the conversion's joints, gets one
// motor per rotor joint, sized from the URDF's own mass, and still passes
// check_urdf.
TEST(RotorRetypingRoad, ConvertedQuadcopterGetsItsFlightPlugins) {
  testing::TempDir dir;
  const ConversionResult r = convert_scene(dir.path(), "quad", joints::testing::quadcopter());
  const std::string urdf = read_text_file(r.urdf_path);
  const formats::FlightPlugins spliced = formats::inject_multirotor_gazebo(urdf, r.joints, {.robot_name = "quad"});
  ASSERT_TRUE(spliced.sizing);
  EXPECT_EQ(spliced.sizing->n_rotors, 4);
  const auto model = urdf::parseURDFFile(r.urdf_path.string());
  ASSERT_TRUE(model);
  double mass = 0.0;
  for (const auto& [name, link] : model->links_)
    if (link->inertial) mass += link->inertial->mass;
  EXPECT_NEAR(spliced.sizing->mass, mass, 1e-6 * mass);
  for (const auto& j : r.joints) {
    if (j.kind == JointKind::CONTINUOUS && j.source == joints::kRotorSource) {
      EXPECT_NE(spliced.text.find("<jointName>j_" + j.child + "</jointName>"), std::string::npos) << j.child;
    }
  }
  const fs::path out = dir.path() / "spliced.urdf";
  write_text_atomic(out, spliced.text);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", out.string()}).exit_code, 0);
}

// Four upright wheels under a chassis are coplanar discs too, but no rotors.
TEST(RotorRetypingRoad, CarWheelsAreNoRotors) {
  testing::TempDir dir;
  const ConversionResult r = convert_scene(dir.path(), "car", joints::testing::car());
  for (const auto& j : r.joints) EXPECT_NE(j.source, joints::kRotorSource) << j.child;
}

// With no name that says what anything is, the shapes alone decide: four
// round parts under a box, their axes level, are a skid-steer base's four
// free wheels; four flat blades over round hubs on an airframe's arms are
// four rotors spinning about the vertical.
TEST(RotorRetypingRoad, UnnamedSkidSteerBaseAndQuadcopterStillSpin) {
  const auto neutral = [](std::vector<NamedMesh> meshes) {
    int n = 0;
    for (auto& [name, mesh] : meshes) name = "part_" + std::to_string(n++);
    return meshes;
  };
  struct Case {
    const char* what;
    const char* stem;
    std::vector<NamedMesh> meshes;
  };
  const std::vector<Case> cases = {{"skid-steer base", "base", joints::testing::car()},
                                   {"quadcopter", "quad", joints::testing::quadcopter()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const ConversionResult r = convert_scene(dir.path(), c.stem, neutral(c.meshes));
    int spinning = 0;
    for (const auto& j : r.joints) spinning += j.kind == JointKind::CONTINUOUS ? 1 : 0;
    EXPECT_EQ(spinning, 4);
    const auto types = mujoco_joint_types(r.urdf_path);
    EXPECT_EQ(types.count(mjJNT_HINGE) ? types.at(mjJNT_HINGE) : 0, 4);
  }
}

// A lone unnamed propeller on its motor's can spins about the can's axis,
// through its hub, with no multirotor around it.
TEST(RotorRetypingRoad, LonePropellerSpinsOnItsMotor) {
  testing::TempDir dir;
  const ConversionResult r = convert_scene(dir.path(), "fan", joints::testing::lone_propeller());
  const auto prop = std::find_if(r.joints.begin(), r.joints.end(),
                                 [](const JointPrediction& j) { return j.kind == JointKind::CONTINUOUS; });
  ASSERT_NE(prop, r.joints.end());
  EXPECT_EQ(prop->child, "part_1");
  EXPECT_EQ(prop->source, joints::kSourcePropellerShape);
  ASSERT_TRUE(prop->axis);
  EXPECT_NEAR(std::abs((*prop->axis)[2]), 1.0, 1e-6);
  EXPECT_NEAR(prop->origin_xyz[0], 0.0, 1e-6);
  EXPECT_NEAR(prop->origin_xyz[1], 0.0, 1e-6);
  EXPECT_EQ(mujoco_joint_types(r.urdf_path), (std::map<int, int>{{mjJNT_HINGE, 1}}));
}

// A ball in a cup, a threaded rod turning in a frame and a puck on a table
// are re-typed and compile in MuJoCo as their joint chains.
TEST(RotorRetypingRoad, BallScrewAndPlanarCompileAsChains) {
  struct Case {
    std::string name;
    std::vector<NamedMesh> meshes;
    std::string child;
    JointKind kind;
    std::map<int, int> mujoco;
  };
  const std::vector<Case> cases{
      {"ball",
       {{"socket_cup", joints::testing::bored_cylinder(0.01, 0.03, 0.02, 24)},
        {"ball_joint", shapes::translated(shapes::uv_sphere(0.01, 12, 24), Vec3(0, 0, 0.012))}},
       "ball_joint",
       JointKind::SPHERICAL,
       {{mjJNT_HINGE, 3}}},
      {"screw",
       {{"frame", joints::testing::bored_cylinder(0.004, 0.02, 0.03, 24)},
        {"acme_rod-Tr8x2", shapes::concatenate({shapes::cylinder(0.004, 0.2, 24),
                                                 shapes::translated(shapes::cylinder(0.01, 0.01, 24), Vec3(0, 0, 0.02))})}},
       "acme_rod-Tr8x2",
       JointKind::SCREW,
       {{mjJNT_HINGE, 1}, {mjJNT_SLIDE, 1}}},
      {"puck",
       {{"table", box_between({-0.2, -0.2, -0.02}, {0.2, 0.2, 0})},
        {"puck", shapes::translated(shapes::cylinder(0.03, 0.01, 24), Vec3(0, 0, 0.005))}},
       "puck",
       JointKind::PLANAR,
       {{mjJNT_HINGE, 1}, {mjJNT_SLIDE, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const ConversionResult r = convert_scene(dir.path(), c.name, c.meshes);
    const JointPrediction* j = testing::joint_of(r, c.child);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->kind, c.kind) << j->source;
    if (c.kind == JointKind::SCREW) {
      EXPECT_EQ(j->source, "name:screw");
      ASSERT_TRUE(j->screw_lead);
      EXPECT_NEAR(*j->screw_lead, 0.002, 1e-12);
      // The slide follows the turn at lead / 2 pi.
      const auto model = urdf::parseURDFFile(r.urdf_path.string());
      ASSERT_TRUE(model);
      urdf::JointConstSharedPtr slide;
      for (const auto& [name, joint] : model->joints_)
        if (joint->type == urdf::Joint::PRISMATIC) slide = joint;
      ASSERT_TRUE(slide);
      ASSERT_TRUE(slide->mimic);
      EXPECT_NEAR(slide->mimic->multiplier, 0.002 / (2 * M_PI), 1e-9);
      // Its travel is metres along a 0.2 m rod, not the hinge's radians.
      ASSERT_TRUE(slide->limits);
      EXPECT_GT(slide->limits->upper, slide->limits->lower);
      EXPECT_LE(slide->limits->upper - slide->limits->lower, 0.2);
    }
    EXPECT_EQ(mujoco_joint_types(r.urdf_path), c.mujoco);
  }
}

// Two identical pistons in the two barrels of a carriage on a base plate
// (B-rep faces as a STEP file gives them) slide as one: the second mimics the first.
TEST(RotorRetypingRoad, TwinRamsMoveAsOne) {
  const auto with_cylinders = [](const std::string& name, const geometry::TriMesh& mesh,
                                 std::vector<CylinderFeature> cylinders) {
    AssemblyPart p{shapes::as_part(name, mesh)};
    p.mesh.brep = BRepFeatures{std::move(cylinders), {}, {}};
    return p;
  };
  const auto barrel = [](double x) {
    return shapes::translated(joints::testing::bored_cylinder(0.0055, 0.015, 0.05, 24), Vec3(x, 0, 0));
  };
  const auto piston = [](double x) {
    return shapes::concatenate({shapes::translated(shapes::cylinder(0.005, 0.12, 24), Vec3(x, 0, 0.04)),
                                shapes::translated(shapes::cylinder(0.012, 0.005, 24), Vec3(x, 0, 0.0275))});
  };
  Parts parts{
      with_cylinders("base", box_between({-0.3, -0.15, -0.045}, {0.3, 0.15, -0.035}), {}),
      with_cylinders("carriage",
                     shapes::concatenate({barrel(-0.1), barrel(0.1), box_between({-0.12, -0.015, -0.035}, {0.12, 0.015, -0.025})}),
                     {{{-0.1, 0, 0}, {0, 0, 1}, 0.0055, 1e-3}, {{0.1, 0, 0}, {0, 0, 1}, 0.0055, 1e-3}}),
      with_cylinders("piston_left", piston(-0.1), {{{-0.1, 0, 0.04}, {0, 0, 1}, 0.005, 1e-3}}),
      with_cylinders("piston_right", piston(0.1), {{{0.1, 0, 0.04}, {0, 0, 1}, 0.005, 1e-3}}),
  };
  PipelineOptions options;
  options.derivation.summarize_names = false;
  options.derivation.use_priors = false;  // the name prior would also slide the "carriage"
  auto [links, joints] = prepare_parts_and_joints("lift.obj", std::move(parts), options.derivation);
  std::vector<const JointPrediction*> rams;
  for (const auto& j : joints)
    if (j.kind == JointKind::PRISMATIC) rams.push_back(&j);
  ASSERT_EQ(rams.size(), 2u);
  const JointPrediction* follower = rams[0]->mimic ? rams[0] : rams[1];
  const JointPrediction* leader = follower == rams[0] ? rams[1] : rams[0];
  ASSERT_TRUE(follower->mimic);
  EXPECT_FALSE(leader->mimic);
  EXPECT_EQ(follower->mimic->first, leader->child);
  EXPECT_EQ(follower->mimic->second, 1.0);
  EXPECT_EQ(leader->actuated, true);
  EXPECT_EQ(follower->actuated, true);

  testing::TempDir dir;
  auto builder = assemble::build_robot("lift", links, joints, dir / "meshes", {});
  const std::string text = builder.export_urdf();
  const auto model = urdf::parseURDF(text);
  ASSERT_TRUE(model);
  const auto slide = model->getJoint("j_" + follower->child);
  ASSERT_TRUE(slide);
  ASSERT_TRUE(slide->mimic);
  EXPECT_EQ(slide->mimic->joint_name, "j_" + leader->child);
}

}  // namespace
}  // namespace kinemora::pipeline
