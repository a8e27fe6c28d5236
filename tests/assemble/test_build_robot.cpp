/*
 * Builds small robots from box meshes and predicted joints, then examines the model in memory, its
 * exported URDF and, for one arm, the model MuJoCo loads from it. Meshes, hinges and ports are all
 * given in one common CAD frame, while the finished robot places a joint relative to its parent's
 * hinge; much of what is checked is that conversion. The fixture gives a test its own directory
 * for mesh files and a three-part arm to start from. The later tests compare whole exports with a
 * reference, so they hold for any change that must leave the model as it was.
 */
#include "kinemora/assemble/build_robot.hpp"

#include <mujoco/mujoco.h>

#include <fstream>
#include <functional>
#include <map>
#include <numbers>

#include <gtest/gtest.h>

#include "assemble/fixtures.hpp"
#include "kinemora/assemble/chains.hpp"
#include "kinemora/collision/decompose.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/parallel.hpp"
#include "support/temp_dir.hpp"
#include "support/urdf_world_poses.hpp"

namespace kinemora::assemble {
namespace {

namespace fs = std::filesystem;

using fixtures::box_mesh;
using fixtures::jp;

// Supplies the arm as fresh values on each call, so a test can add collision paths, turn frames or
// damage vertices without touching another one.
class BuildRobot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time out of each other's directories.
    root_ = fs::temp_directory_path() / ("kinemora_build_robot_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    mesh_dir_ = root_ / "pkg" / "meshes";  // parents do not exist yet
  }
  // Runs after a failed assertion as well, so the mesh files do not pile up in the temporary
  // directory.
  void TearDown() override { fs::remove_all(root_); }

  // base (0..0.2 in z), upper arm along z, forearm along x; both revolute.
  std::vector<AssemblyPart> arm_parts() {
    // The boxes stand where the assembled arm has them, not around their own origins. The forearm
    // is the only coloured part and reaches out along x, which loads the hinges sideways.
    std::vector<AssemblyPart> parts(3);
    parts[0].mesh = box_mesh("base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.2});
    parts[1].mesh = box_mesh("upper", {-0.03, -0.03, 0.2}, {0.03, 0.03, 0.6});
    parts[2].mesh = box_mesh("fore", {0.0, -0.02, 0.57}, {0.4, 0.02, 0.63});
    parts[2].mesh.color = Rgba{0.2, 0.4, 0.6, 1.0};
    return parts;
  }
  // The origins are in the same frame as the meshes, so the elbow is at z 0.6, not at 0.4 above
  // the shoulder. Both hinges turn about y.
  std::vector<JointPrediction> arm_joints() {
    auto shoulder = jp("base", "upper", JointKind::REVOLUTE, {0, 0, 0.2});
    shoulder.axis = Triple{0, 1, 0};
    auto elbow = jp("upper", "fore", JointKind::REVOLUTE, {0, 0, 0.6});
    elbow.axis = Triple{0, 1, 0};
    return {shoulder, elbow};
  }

  fs::path root_;
  fs::path mesh_dir_;
};

TEST_F(BuildRobot, ThreeLinkArmLoadsInMujoco) {
  auto parts = arm_parts();
  // The collision files must be made and their paths stored on the parts before the robot is
  // built, since the build receives them through the parts.
  for (auto& p : parts) {
    auto result = collision::generate_collision_meshes(p.mesh, mesh_dir_);
    for (const auto& path : result.paths) p.mesh.collision_paths.push_back(path.string());
  }
  std::vector<Json> inertia_warnings;
  // The warnings go into the caller's vector through a pointer. A static base adds a "world" link
  // and the joint "j_base", which is why three joints are expected for two predictions.
  auto builder = build_robot("arm3", parts, arm_joints(), mesh_dir_,
                             {.inertia_warnings = &inertia_warnings, .static_base = true});
  const engine::Robot robot = builder.build();
  EXPECT_EQ(robot.links.front().name, "world");
  ASSERT_EQ(robot.joints.size(), 3u);
  EXPECT_EQ(robot.joints[0].name, "j_base");
  EXPECT_EQ(robot.joints[1].origin.xyz, (Triple{0, 0, 0.2}));
  EXPECT_NEAR(robot.joints[2].origin.xyz[2], 0.4, 1e-12);  // hinge minus parent's hinge
  EXPECT_GT(robot.joints[1].dynamics->friction, 0.0);      // forearm sticks out sideways
  EXPECT_TRUE(inertia_warnings.empty());
  // Mesh file names in the model are relative to the package directory, the parent of the mesh
  // directory, so they are resolved against that.
  for (const auto& link : robot.links)
    for (const auto& c : link.collisions)
      if (auto* m = std::get_if<engine::Mesh>(&c.geometry)) {
        EXPECT_TRUE(fs::exists(mesh_dir_.parent_path() / m->filename));
      }

  const std::string urdf = builder.export_urdf();
  // The URDF goes into the package directory, the one its mesh file names are relative to.
  const fs::path urdf_path = mesh_dir_.parent_path() / "arm3.urdf";
  write_text_atomic(urdf_path, urdf);
  char error[1000] = "";
  mjModel* model = mj_loadXML(urdf_path.c_str(), nullptr, error, sizeof error);
  // A failed load returns null, so the test has to stop here, with MuJoCo's message, before the
  // model is read.
  ASSERT_NE(model, nullptr) << error;
  EXPECT_EQ(model->njnt, 2);  // the fixed joints weld
  EXPECT_GT(model->ngeom, 0);
  // The loader hands over a C object that the caller must free.
  mj_deleteModel(model);
}

TEST_F(BuildRobot, TreeOrderReparentingAndPorts) {
  // The parts are listed child first, so the link order cannot simply be copied from the input. P
  // is the root: it is a parent and no joint has it as child.
  std::vector<AssemblyPart> parts(4);
  parts[0].mesh = box_mesh("R", {0, 0, 0}, {1, 1, 1});
  parts[1].mesh = box_mesh("Q", {1, 0, 0}, {2, 1, 1});
  parts[2].mesh = box_mesh("P", {-1, 0, 0}, {0, 1, 1});
  parts[3].mesh = box_mesh("loose", {0, 2, 0}, {1, 3, 1});
  // Q gets its hinge at (1, 1, 1) from the first P to Q joint. R's hinge at (0.5, 0, 0) therefore
  // becomes (-0.5, -1, -1) relative to Q.
  std::vector<JointPrediction> joints = {jp("Q", "R", JointKind::CONTINUOUS, {0.5, 0, 0}),
                                         jp("P", "Q", JointKind::PRISMATIC, {1, 1, 1}),
                                         jp("P", "Q", JointKind::REVOLUTE)};  // second joint of Q: dropped
  // "tool" sits at x 1.5 and R's hinge at 0.5, so its joint origin is x 1.0 and its yaw is kept.
  // "nowhere" hangs on "world", a link that does not exist without a static base, and is left out
  // without an error.
  std::vector<PortFrame> ports = {{"tool", "R", {1.5, 0, 0}, {0, 0, 0.3}}, {"nowhere", "world", {0, 0, 0}, {}}};
  auto b = build_robot("t", parts, joints, mesh_dir_, {.ports = ports, .static_base = false});
  const auto& robot = b.robot();
  std::vector<std::string> links;
  for (const auto& l : robot.links) links.push_back(l.name);
  EXPECT_EQ(links, (std::vector<std::string>{"P", "Q", "R", "loose", "tool"}));
  EXPECT_EQ(robot.find_joint("j_Q")->type, engine::JointType::PRISMATIC);
  const auto* r = robot.find_joint("j_R");
  EXPECT_EQ(r->origin.xyz, (Triple{-0.5, -1, -1}));
  EXPECT_FALSE(r->limits && r->limits->lower);  // continuous: no position range
  const auto* loose = robot.find_joint("j_loose");
  // A part no joint mentions is fixed to the root instead of being lost, and its mesh keeps its
  // place.
  EXPECT_EQ(loose->parent, "P");
  EXPECT_EQ(loose->type, engine::JointType::FIXED);
  EXPECT_EQ(robot.find_link("loose")->visuals[0].origin.xyz, (Triple{0, 0, 0}));
  const auto* tool = robot.find_joint("j_tool");
  EXPECT_EQ(tool->origin.xyz, (Triple{1.0, 0, 0}));
  EXPECT_EQ(tool->origin.rpy, (Triple{0, 0, 0.3}));
  // A port link has no mesh to measure, so it gets a tiny mass instead.
  EXPECT_EQ(robot.find_link("tool")->inertial->mass, kTinyMass);
  EXPECT_TRUE(fs::exists(mesh_dir_ / "R_visual.stl"));
  EXPECT_NO_THROW(b.build());
}

TEST_F(BuildRobot, ChainsAndEmptyInput) {
  std::vector<AssemblyPart> parts(2);
  parts[0].mesh = box_mesh("socket", {0, 0, 0}, {1, 1, 1});
  parts[1].mesh = box_mesh("ball", {0, 0, 1}, {1, 1, 2});
  // One spherical prediction becomes a chain of three joints. The first, "j_ball_rx", carries the
  // hinge position, and the ball's mesh is shifted back by the same amount so that it stays where
  // the CAD put it.
  auto b = build_robot("s", parts, {jp("socket", "ball", JointKind::SPHERICAL, {0.5, 0.5, 1})}, mesh_dir_,
                       {.static_base = false});
  ASSERT_EQ(b.robot().joints.size(), 3u);
  EXPECT_EQ(b.robot().joints[0].name, "j_ball_rx");
  EXPECT_EQ(b.robot().joints[0].origin.xyz, (Triple{0.5, 0.5, 1}));
  EXPECT_EQ(b.robot().find_link("ball")->visuals[0].origin.xyz, (Triple{-0.5, -0.5, -1}));

  std::vector<AssemblyPart> none;
  EXPECT_THROW(build_robot("e", none, {}, mesh_dir_), std::out_of_range);
  EXPECT_TRUE(fs::is_directory(mesh_dir_));
}

// Visual files and mass properties are worked out for every link at once:
// the model is the one the links give one by one, masses handed in are taken
// as they are, and a failing part raises what a serial build raises first.
TEST_F(BuildRobot, LinksPreparedTogetherBuildTheSameModel) {
  const auto urdf_of = [&](std::vector<AssemblyPart>& parts, const BuildRobotOptions& o) {
    return build_robot("arm3", parts, arm_joints(), mesh_dir_, o).export_urdf();
  };
  // Cuts from "Date:" to the end of that line, because the stamp could differ between two exports
  // of the same model. Text without a stamp comes back unchanged.
  const auto without_date = [](std::string text) {
    const auto at = text.find("Date:");
    return at == std::string::npos ? text : text.erase(at, text.find('\n', at) - at);
  };
  auto parts = arm_parts();
  std::string one;
  {
    // The limit of one thread ends with this block, so the next export runs with the usual setting
    // and is compared with the serial one.
    const testing::ScopedEnv limit(kThreadsEnv, "1");
    one = without_date(urdf_of(parts, {}));
  }
  EXPECT_EQ(without_date(urdf_of(parts, {})), one);

  std::vector<PreparedMass> masses;
  // The masses are matched to the parts by position, so they are prepared in the same order.
  for (const auto& p : parts) masses.push_back(prepare_mass(p.mesh));
  EXPECT_EQ(without_date(urdf_of(parts, {.masses = &masses})), one);
  // 123 is far from what the upper arm's box would measure, so finding it in the export shows that
  // the value was not worked out anew.
  masses[1].value->mass = 123.0;  // taken as given, not measured again
  EXPECT_NE(urdf_of(parts, {.masses = &masses}).find("<mass value=\"123\""), std::string::npos);

  // The two parts are damaged at different vertices, which makes the message tell them apart:
  // vertex 1 is the upper arm's, vertex 2 the forearm's. With eight threads the forearm may fail
  // first, yet the upper arm's error must be the one raised.
  parts[1].mesh.vertices(1, 0) = std::nan("");
  parts[2].mesh.vertices(2, 0) = std::nan("");
  for (const char* threads : {"1", "8"}) {
    const testing::ScopedEnv limit(kThreadsEnv, threads);
    try {
      urdf_of(parts, {});
      // Records the failure without leaving the test, so the other thread count is still tried.
      ADD_FAILURE() << threads;
    } catch (const geometry::InvalidMeshError& e) {
      EXPECT_STREQ(e.what(), "vertex 1 has a non-finite coordinate") << threads;
    }
  }
}

// A joint frame turned by origin_rpy: a frame re-oriented in review
// (child_turn zero) leaves every mesh, collision, inertial and port of the
// links below where the CAD put them and reads its axis in the turned frame;
// a turn the child carries (child_turn absent, a unit's zero offset) turns
// the whole subtree about the hinge, as before.
TEST_F(BuildRobot, TurnedJointFramesKeepOrTurnTheirSubtreeAsTheyAreMeant) {
  // Adds a collision primitive, a ball on a spherical joint and a fixed cap, so that the turned
  // frames are also tested through a joint chain and a joint without an axis.
  const auto parts_with_extras = [&] {
    auto parts = arm_parts();
    parts[1].mesh.collision_primitives = {{"box", {0.06, 0.06, 0.4}, {0.0, 0.0, 0.4}, {0.0, 0.0, 0.25}}};
    AssemblyPart ball, cap;
    ball.mesh = box_mesh("ball", {0.03, -0.02, 0.35}, {0.08, 0.02, 0.45});
    cap.mesh = box_mesh("cap", {0.4, -0.02, 0.57}, {0.45, 0.02, 0.63});
    parts.push_back(ball);
    parts.push_back(cap);
    return parts;
  };
  const std::vector<PortFrame> ports = {{"tool", "fore", {0.45, 0.0, 0.6}, {0.0, 0.1, 0.0}},
                                        {"mount", "upper", {0.0, 0.03, 0.5}, {0.0, 0.0, 0.0}}};
  // The order matters, as the joints are changed by index below: 0 shoulder, 1 elbow, 2 ball, 3
  // cap.
  auto reference_joints = arm_joints();
  reference_joints.push_back(jp("upper", "ball", JointKind::SPHERICAL, {0.05, 0.0, 0.4}));
  reference_joints.push_back(jp("fore", "cap", JointKind::FIXED, {0.4, 0.0, 0.6}));
  const auto urdf_of = [&](const std::vector<JointPrediction>& joints) {
    // Parts are made anew for each export, so two exports differ by their joints alone.
    auto parts = parts_with_extras();
    return build_robot("arm", parts, joints, mesh_dir_, {.ports = ports, .static_base = false}).export_urdf();
  };
  const testing::WorldPoses reference = testing::world_poses(urdf_of(reference_joints));
  // Compares the largest difference of any matrix entry, which covers rotation and position at
  // once.
  const auto expect_near = [](const Eigen::Isometry3d& a, const Eigen::Isometry3d& b, const std::string& what) {
    EXPECT_LT((a.matrix() - b.matrix()).cwiseAbs().maxCoeff(), 1e-9) << what;
  };

  // Re-oriented in review: the shoulder so its axis reads z, the elbow and
  // the fixed cap by arbitrary turns; the axes as a person writes them.
  auto reoriented = reference_joints;
  const Triple shoulder_rpy{-std::numbers::pi / 2, 0.0, 0.3}, elbow_rpy{0.2, -0.4, 1.1};
  // Expresses a world axis in the turned frame. The transpose of a rotation is its inverse;
  // without this step the hinge would turn about a different line in the world.
  const auto in_frame = [](const Triple& rpy, const Triple& world) {
    const Eigen::Vector3d a = geometry::rpy_to_matrix(rpy).transpose() * Eigen::Vector3d(world[0], world[1], world[2]);
    return Triple{a[0], a[1], a[2]};
  };
  reoriented[0].origin_rpy = shoulder_rpy;
  reoriented[0].axis = in_frame(shoulder_rpy, {0, 1, 0});
  reoriented[1].origin_rpy = elbow_rpy;
  reoriented[1].axis = in_frame(elbow_rpy, {0, 1, 0});
  reoriented[3].origin_rpy = {0.0, 0.5, 0.0};
  // The zero turn is set on the ball's joint too, whose own frame is not turned but which hangs
  // below the turned shoulder.
  for (auto& j : reoriented) j.child_turn = Triple{0.0, 0.0, 0.0};
  const testing::WorldPoses kept = testing::world_poses(urdf_of(reoriented));
  ASSERT_EQ(kept.at.size(), reference.at.size());
  // Names with a slash belong to something attached to a link and must not move. Plain names are
  // link frames, which do change when a joint frame is turned, so of these just the two ports are
  // compared.
  for (const auto& [name, pose] : reference.at)
    if (name.find('/') != std::string::npos || name == "tool" || name == "mount") expect_near(kept.at.at(name), pose, name);
  ASSERT_EQ(kept.axis.size(), reference.axis.size());
  for (const auto& [name, axis] : reference.axis) EXPECT_LT((kept.axis.at(name) - axis).norm(), 1e-9) << name;
  // The shoulder's own frame is the one the person wrote.
  EXPECT_LT((kept.at.at("upper").linear() - geometry::rpy_to_matrix(shoulder_rpy)).cwiseAbs().maxCoeff(), 1e-12);

  // Carried (a unit's zero offset about the shoulder's own axis): the arm
  // above the shoulder turns about the hinge, the base stays.
  auto carried = reference_joints;
  const Triple offset{0.0, 0.4, 0.0};
  // The child's turn is left absent, which makes the same field move the subtree instead of just
  // the frame.
  carried[0].origin_rpy = offset;
  const testing::WorldPoses turned = testing::world_poses(urdf_of(carried));
  // The expected motion is 0.4 radians about the y line through the shoulder at z 0.2, worked out
  // independently of the builder.
  const Eigen::Isometry3d about_hinge = geometry::rotation_about_line({0, 1, 0}, 0.4, {0, 0, 0.2});
  for (const auto& [name, pose] : reference.at) {
    if (name.find('/') == std::string::npos || name.rfind("world", 0) == 0) continue;
    // The base is above the turned joint in the tree, so it has to stay exactly where it was.
    if (name.rfind("base/", 0) == 0) {
      expect_near(turned.at.at(name), pose, name);
    } else if (name.ends_with("/tensor")) {
      Eigen::Isometry3d tensor = Eigen::Isometry3d::Identity();
      // A tensor changes under a rotation from both sides, R T R^T, and has no position to move.
      // Multiplying from the left alone, as for the poses below, would give a wrong expectation.
      tensor.linear() = about_hinge.linear() * pose.linear() * about_hinge.linear().transpose();
      expect_near(turned.at.at(name), tensor, name);
    } else {
      expect_near(turned.at.at(name), about_hinge * pose, name);
    }
  }
}

}  // namespace
}  // namespace kinemora::assemble
