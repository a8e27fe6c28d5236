/*
 * Checks the geometry and joint-tree decisions behind a robot's base on small hand-built inputs.
 * Joint lists made from parent and child names go to the root-link search and to the
 * welded-or-free choice, while box meshes go to the fallback box and the assembly diagonal. Empty,
 * cyclic, flat and NaN inputs pin down what each function returns when it has no ordinary answer.
 */
#include <cmath>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "kinemora/pipeline/base_link.hpp"
#include "kinemora/pipeline/fallback_box.hpp"
#include "pipeline/fixtures.hpp"

namespace kinemora::pipeline {
namespace {

// Only the names are set, so a test that needs moving joints must set the kind itself. Edge order
// is kept because the root search depends on it.
std::vector<JointPrediction> chain(const std::vector<std::pair<std::string, std::string>>& edges) {
  std::vector<JointPrediction> out;
  for (const auto& [p, c] : edges) {
    JointPrediction j;
    j.parent = p;
    j.child = c;
    out.push_back(j);
  }
  return out;
}

TEST(RootLink, FirstParentThatIsNoChild) {
  EXPECT_EQ(root_link_name({}), std::nullopt);
  EXPECT_EQ(root_link_name(chain({{"a", "b"}, {"b", "c"}})), "a");
  EXPECT_EQ(root_link_name(chain({{"b", "c"}, {"a", "b"}})), "a");
  // Both c and a are roots here; the one listed first wins.
  EXPECT_EQ(root_link_name(chain({{"c", "d"}, {"a", "b"}})), "c");
  // In a closed loop every parent is also a child, so there is no root.
  EXPECT_EQ(root_link_name(chain({{"a", "b"}, {"b", "a"}})), std::nullopt);
}

TEST(StaticBase, ExplicitChoiceWins) {
  EXPECT_TRUE(is_static_base({}, {}, true, std::nullopt));
  EXPECT_FALSE(is_static_base({}, {}, false, "robot arm"));
}

TEST(StaticBase, AnArmCarryingAHandIsWeldedAndAnArmBesideAMastIsNot) {
  // The hand's words outvote the arm's, yet one serial chain stands welded.
  auto arm = chain({{"base", "link1"}, {"link1", "link2"}, {"link2", "link3"}, {"link3", "hand"},
                    {"hand", "left_finger"}, {"hand", "right_finger"}});
  for (auto& j : arm) j.kind = JointKind::REVOLUTE;
  // The base is nobody's child, so it gets its part here and the loop adds one per joint.
  std::vector<AssemblyPart> parts(1);
  parts[0].mesh.name = "base";
  for (const auto& j : arm) {
    parts.emplace_back();
    parts.back().mesh.name = j.child;
  }
  EXPECT_TRUE(is_static_base(parts, arm, std::nullopt, std::nullopt));
  // The same arm with a pan-tilt mast on its base: a mobile manipulator.
  auto mobile = arm;
  for (const auto& [p, c] : std::vector<std::pair<std::string, std::string>>{{"base", "pan"}, {"pan", "tilt"}}) {
    JointPrediction j;
    j.parent = p;
    j.child = c;
    j.kind = JointKind::REVOLUTE;
    mobile.push_back(j);
  }
  // The parts list lacks pan and tilt, so the mast shows only in the joints, and even the class
  // "robot arm" does not weld this base.
  EXPECT_FALSE(is_static_base(parts, mobile, std::nullopt, "robot arm"));
}

TEST(FallbackBox, AxisAlignedBoxOrNone) {
  const auto box = bbox_primitive(testing::box_mesh("p", {0, 0, 0}, {1, 2, 3}));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->shape, "box");
  EXPECT_EQ(box->dims, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(box->xyz, (Triple{0.5, 1, 1.5}));
  // Zero height in z leaves no volume for a box.
  PartMesh flat = testing::box_mesh("p", {0, 0, 0}, {1, 1, 0});
  EXPECT_FALSE(bbox_primitive(flat));
  EXPECT_FALSE(bbox_primitive(PartMesh{}));
  PartMesh bad = testing::box_mesh("p", {0, 0, 0}, {1, 1, 1});
  bad.vertices(3, 1) = std::nan("");
  EXPECT_FALSE(bbox_primitive(bad));
}

TEST(AssemblyDiagonal, SpansEveryVertexHoweverTheAssemblyIsTurned) {
  std::vector<AssemblyPart> parts = {testing::box_part({"a", {0, 0, 0}, {1, 2, 1}}),
                                     testing::box_part({"b", {0, 2, 0}, {1, 2.5, 3}}), AssemblyPart{}};
  const double drawn = assembly_diagonal(parts);
  // The farthest vertices are (0,0,0) of a and (1,2.5,3) of b, about 4.031 apart; the empty third
  // part adds nothing.
  EXPECT_NEAR(drawn, std::sqrt(1.0 + 2.5 * 2.5 + 9.0), 1e-3);
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  // Vertices are rows, so the rotation is applied transposed from the right.
  for (auto& p : parts) p.mesh.vertices = (p.mesh.vertices * turn.transpose()).eval();
  EXPECT_NEAR(assembly_diagonal(parts), drawn, 1e-3);
  EXPECT_EQ(assembly_diagonal({}), 0.0);
  // One NaN coordinate must reach the result, not be skipped.
  parts[0].mesh.vertices(0, 1) = std::nan("");
  EXPECT_TRUE(std::isnan(assembly_diagonal(parts)));
}

}  // namespace
}  // namespace kinemora::pipeline
