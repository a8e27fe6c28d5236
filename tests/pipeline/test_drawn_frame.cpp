// Joints found in the frame an assembly is drawn in: the same assembly
// turned and moved as a whole gives the same joints, moved with it.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/orient/drawing_frame.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/services.hpp"

namespace kinemora::pipeline {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// A boss (a block bored along z) held between the two bored cheeks of a
// fork, millimetres: the boxes of the two parts meet round the boss alone
// only while they stand square to the frame.
std::vector<TriMesh> fork_and_boss() {
  const auto ring = [](double z0, double z1, double radius) {
    return shapes::translated(shapes::open_tube(radius, z1 - z0, 24), Vec3(0, 0, (z0 + z1) / 2.0));
  };
  const TriMesh boss = shapes::concatenate({shapes::box_between({-2, -2, -2.5}, {2, 2, 2.5}), ring(-2.5, 2.5, 1.0)});
  const TriMesh fork = shapes::concatenate(
      {shapes::box_between({-3, -30, -5}, {3, -6, 5}), shapes::box_between({-3, -6, 3}, {3, 3, 5}), ring(3, 5, 1.0),
       ring(3, 5, 3.0), shapes::box_between({-3, -6, -5}, {3, 3, -3}), ring(-5, -3, 1.0), ring(-5, -3, 3.0)});
  return {fork, boss};
}

Parts placed(const Eigen::Isometry3d& place) {
  const auto meshes = fork_and_boss();
  Eigen::Isometry3d metres = place;
  metres.linear() *= 1e-3;
  return {AssemblyPart{shapes::as_part("fork", geometry::transform_mesh(meshes[0], metres))},
          AssemblyPart{shapes::as_part("boss", geometry::transform_mesh(meshes[1], metres))}};
}

// The movable joint between the fork and the boss, if any.
std::optional<JointPrediction> pin_of(const Parts& parts) {
  JointStageOutputs out;
  const auto [kept, joints] = run_joint_stage("fork.obj", parts, DerivationOptions{}, out, default_services().derive);
  for (const auto& j : joints)
    if (is_movable(j.kind) && j.axis) return j;
  return std::nullopt;
}

TEST(DrawnFrame, TurnedAssemblyGetsTheJointItGetsDrawnSquare) {
  // No round-valued angle about an axis along no world axis, and a shift.
  Eigen::Isometry3d turn = Eigen::Isometry3d::Identity();
  turn.linear() = Eigen::AngleAxisd(0.8257, Vec3(0.37, -0.52, 0.77).normalized()).toRotationMatrix();
  turn.translation() = Vec3(0.137, -0.291, 0.083);
  std::vector<JointPrediction> pins;
  for (const Eigen::Isometry3d& place : {Eigen::Isometry3d(Eigen::Isometry3d::Identity()), turn}) {
    SCOPED_TRACE(place.linear().isIdentity() ? "square" : "turned");
    const auto pin = pin_of(placed(place));
    ASSERT_TRUE(pin);
    const Vec3 axis = place.linear() * Vec3::UnitZ();
    const Vec3 axis_found = Vec3((*pin->axis)[0], (*pin->axis)[1], (*pin->axis)[2]).normalized();
    EXPECT_GT(std::abs(axis_found.dot(axis)), std::cos(2.0 * M_PI / 180.0));
    // The hinge line through the boss's bore, in the frame the parts were given in.
    const Vec3 to_line = Vec3(pin->origin_xyz[0], pin->origin_xyz[1], pin->origin_xyz[2]) - place.translation();
    EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.3e-3);
    pins.push_back(*pin);
  }
  // Found by the same evidence, with the same confidence but for the grids
  // and bins the drawn frame's axes, taken in another order or sense, cut
  // elsewhere (measured in the file's frame the two are 0.011 apart).
  EXPECT_EQ(pins[1].source, pins[0].source);
  EXPECT_NEAR(pins[1].confidence, pins[0].confidence, 2e-3);
}

TEST(DrawnFrame, ReadFromTheFacesAreaNotTheirCount) {
  const Parts square = placed(Eigen::Isometry3d::Identity());
  EXPECT_FALSE(orient::drawing_frame_turn(square));  // already drawn square: kept

  Eigen::Isometry3d turn = Eigen::Isometry3d::Identity();
  turn.linear() = Eigen::AngleAxisd(0.6, Vec3(-0.2, 0.9, 0.4).normalized()).toRotationMatrix();
  const Parts turned = placed(turn);
  const auto d = orient::drawing_frame_turn(turned);
  ASSERT_TRUE(d);
  // The drawn frame is found again, up to the order and sense of its axes.
  const Eigen::Matrix3d back = *d * turn.linear();
  EXPECT_TRUE(back.cwiseAbs().isApprox(back.cwiseAbs().array().round().matrix(), 1e-9)) << back;

  // The same surface cut into four times the triangles gives the same frame.
  Parts finer = turned;
  for (auto& p : finer) {
    const geometry::TriMesh cut = geometry::shapes::cut_in_four(geometry::TriMesh{p.mesh.vertices, p.mesh.faces});
    p.mesh.vertices = cut.vertices;
    p.mesh.faces = cut.faces;
  }
  const auto d_finer = orient::drawing_frame_turn(finer);
  ASSERT_TRUE(d_finer);
  EXPECT_TRUE(d_finer->isApprox(*d, 1e-9));
}

// A plate drawn square beside a second one tilted by a fraction of a degree
// (a draft, a part placed by hand) and a tube: the frame is the square
// plate's, to rounding, however the whole is turned, so a turned assembly
// is measured along the very axes it is measured along drawn square. The
// tilted faces lie within a quarter degree of the square ones, so a mean
// taken over that cone would stand a few hundredths of a degree off.
TEST(DrawnFrame, TheFacesDrawnSquareSetTheFrameNotTheNearlySquareOnesBesideThem) {
  const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.15 * M_PI / 180.0, Vec3(1.0, 0.4, 0.0).normalized()).toRotationMatrix();
  Eigen::Isometry3d tilted = Eigen::Isometry3d::Identity();
  tilted.linear() = tilt;
  tilted.translation() = Vec3(0, 0, 20);
  const std::vector<TriMesh> drawn{shapes::box_between({-50, -50, -5}, {50, 50, 5}),
                                   geometry::transform_mesh(shapes::box_between({-40, -40, -3}, {40, 40, 3}), tilted),
                                   shapes::translated(shapes::open_tube(8.0, 30.0, 48), Vec3(0, 0, -25))};
  for (const double angle : {0.8257, 1.9}) {
    SCOPED_TRACE(angle);
    Eigen::Isometry3d turn = Eigen::Isometry3d::Identity();
    turn.linear() = Eigen::AngleAxisd(angle, Vec3(0.37, -0.52, 0.77).normalized()).toRotationMatrix();
    turn.translation() = Vec3(0.137, -0.291, 0.083);
    Eigen::Isometry3d metres = turn;
    metres.linear() *= 1e-3;
    Parts parts;
    for (std::size_t i = 0; i < drawn.size(); ++i)
      parts.push_back(AssemblyPart{shapes::as_part("part" + std::to_string(i), geometry::transform_mesh(drawn[i], metres))});
    const auto d = orient::drawing_frame_turn(parts);
    ASSERT_TRUE(d);
    // Back in the square plate's frame, up to the order and sense of its axes.
    const Eigen::Matrix3d back = *d * turn.linear();
    EXPECT_TRUE(back.isApprox(back.array().round().matrix(), 1e-10)) << back;
  }
}

}  // namespace
}  // namespace kinemora::pipeline
