#include "kinemora/schema/classify.hpp"

#include <gtest/gtest.h>

namespace kinemora::schema {
namespace {

TEST(ClassifyRobot, SignatureAlone) {
  const std::vector<std::pair<DofSignature, RobotClass>> cases = {
      {{}, {"other", 0.0}},
      {{{"movable", 6}, {"revolute", 6}}, {"arm", 0.5}},
      {{{"movable", 6}, {"revolute", 4}}, {"other", 0.0}},
      {{{"movable", 8}, {"revolute", 7}, {"prismatic", 1}}, {"other", 0.0}},
      {{{"movable", 2}, {"prismatic", 1}}, {"gripper", 0.5}},
      {{{"movable", 4}, {"continuous", 4}}, {"wheeled", 0.5}},
      {{{"movable", 12}, {"revolute", 12}}, {"quadruped", 0.5}},
      {{{"movable", 30}}, {"humanoid", 0.5}},
      {{{"movable", 9}}, {"other", 0.0}},
      {{{"movable", 0}, {"prismatic", 1}}, {"other", 0.0}},
      {{{"movable", 12}, {"revolute", 8}, {"continuous", 4}}, {"quadruped", 0.5}},
  };
  for (const auto& [dof, want] : cases) EXPECT_EQ(classify_robot({}, {}, dof), want) << want.name;
  // Tokens are used unchanged: upper case hits nothing.
  EXPECT_EQ(classify_robot({"UR5"}), (RobotClass{"other", 0.0}));
}

TEST(ClassifyRobot, KeywordVote) {
  const DofSignature arm_like{{"movable", 6}, {"revolute", 6}};
  EXPECT_EQ(classify_robot({}, {"UR5", "robot arm"}), (RobotClass{"arm", 0.95}));
  EXPECT_EQ(classify_robot({}, {"left_wheel"}), (RobotClass{"wheeled", 0.75}));
  EXPECT_EQ(classify_robot({}, {"panda_hand"}), (RobotClass{"gripper", 0.65}));
  EXPECT_EQ(classify_robot({"panda_hand"}), (RobotClass{"gripper", 0.85}));
  EXPECT_EQ(classify_robot({}, {"quadrotor"}), (RobotClass{"drone", 0.95}));
  EXPECT_EQ(classify_robot({}, {"handle"}), (RobotClass{"gripper", 0.75}));
  EXPECT_EQ(classify_robot({}, {"", "UR5"}), (RobotClass{"arm", 0.75}));
  EXPECT_EQ(classify_robot({}, {"gripper"}, arm_like), (RobotClass{"gripper", 0.75}));
  EXPECT_EQ(classify_robot({}, {"wheel arm"}, arm_like), (RobotClass{"wheeled", 0.65}));
  EXPECT_EQ(kClasses.back(), "other");
}

JointPrediction joint(std::string child, JointKind kind, std::string source = "default") {
  JointPrediction j;
  j.parent = "base";
  j.child = std::move(child);
  j.kind = kind;
  j.source = std::move(source);
  return j;
}

TEST(ClassifyFromPartsAndJoints, TokensSignatureAndRotorShortCut) {
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr), (RobotClass{"other", 0.0}));
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr, "robot arm"), (RobotClass{"arm", 0.75}));
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr, "R2d"), (RobotClass{"other", 0.0}));

  std::vector<JointPrediction> joints;
  for (int i = 0; i < 6; ++i) joints.push_back(joint("p" + std::to_string(i), JointKind::REVOLUTE));
  joints.push_back(joint("q", JointKind::FIXED));
  joints.push_back(joint("s", JointKind::SPHERICAL));
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, &joints), (RobotClass{"arm", 0.5}));

  std::vector<AssemblyPart> parts(1);
  parts[0].mesh.name = "Tire_Front";
  std::vector<JointPrediction> rover = {joint("a", JointKind::CONTINUOUS), joint("b", JointKind::CONTINUOUS),
                                        joint("c", JointKind::PRISMATIC)};
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, &rover), (RobotClass{"wheeled", 0.5}));
  // Part names vote: "wheel" through the child name.
  rover[0].child = "wheel_fl";
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &rover).name, "wheeled");

  joints.push_back(joint("prop", JointKind::CONTINUOUS, "schema:drone/rotor"));
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &joints, "robot arm"), (RobotClass{"drone", 0.9}));
  joints.back().source = "schema:drone/rotor2";
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &joints, "robot arm").name, "arm");
}

}  // namespace
}  // namespace kinemora::schema
