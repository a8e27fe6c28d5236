/*
 * Checks how a robot is given a class name and a confidence from keywords in its texts and from
 * counts of its joint kinds. classify_robot takes tokens, names and counts directly, while
 * classify_from_parts_and_joints works them out from parts, joints and an optional class text. The
 * last test goes the other way and mines keywords for each class from labelled records. Most
 * expectations compare the confidence exactly, so a changed weight or threshold shows up here.
 */
#include "kinemora/schema/classify.hpp"

#include <gtest/gtest.h>

#include "support/joint_builder.hpp"

namespace kinemora::schema {
namespace {

TEST(ClassifyRobot, SignatureAlone) {
  // Without keywords the confidence is 0.5 for a fitting signature and 0.0 for "other". Six
  // movable joints make an arm when all six are revolute but not when four are. Twelve remain a
  // quadruped even if four of them are continuous, although four continuous joints alone mean
  // wheeled.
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
  // The same text scores 0.65 as a name and 0.85 as a token, so the two arguments are not
  // interchangeable.
  EXPECT_EQ(classify_robot({}, {"panda_hand"}), (RobotClass{"gripper", 0.65}));
  EXPECT_EQ(classify_robot({"panda_hand"}), (RobotClass{"gripper", 0.85}));
  EXPECT_EQ(classify_robot({}, {"quadrotor"}), (RobotClass{"drone", 0.95}));
  // A keyword also counts inside a longer word of a name, which is why "handle" votes for gripper.
  EXPECT_EQ(classify_robot({}, {"handle"}), (RobotClass{"gripper", 0.75}));
  EXPECT_EQ(classify_robot({}, {"", "UR5"}), (RobotClass{"arm", 0.75}));
  // The signature alone would give arm with 0.5, but the keyword in the name outweighs it.
  EXPECT_EQ(classify_robot({}, {"gripper"}, arm_like), (RobotClass{"gripper", 0.75}));
  EXPECT_EQ(classify_robot({}, {"wheel arm"}, arm_like), (RobotClass{"wheeled", 0.65}));
  EXPECT_EQ(kClasses.back(), "other");
}

// The source "default" keeps the rotor short cut out of play, so a test has to ask for it by
// passing another source.
JointPrediction joint(std::string child, JointKind kind, std::string source = "default") {
  return kinemora::testing::joint("base", std::move(child), kind).source(std::move(source));
}

TEST(ClassifyFromPartsAndJoints, TokensSignatureAndRotorShortCut) {
  // Null stands for absent parts or joints and is accepted for both at once.
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr), (RobotClass{"other", 0.0}));
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr, "robot arm"), (RobotClass{"arm", 0.75}));
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr, "R2d"), (RobotClass{"other", 0.0}));

  std::vector<JointPrediction> joints;
  for (int i = 0; i < 6; ++i) joints.push_back(joint("p" + std::to_string(i), JointKind::REVOLUTE));
  joints.push_back(joint("q", JointKind::FIXED));
  joints.push_back(joint("s", JointKind::SPHERICAL));
  // The result is that of six revolute joints alone, as in SignatureAlone; the fixed and the
  // spherical joint do not change it.
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, &joints), (RobotClass{"arm", 0.5}));

  std::vector<AssemblyPart> parts(1);
  parts[0].mesh.name = "Tire_Front";
  std::vector<JointPrediction> rover = {joint("a", JointKind::CONTINUOUS), joint("b", JointKind::CONTINUOUS),
                                        joint("c", JointKind::PRISMATIC)};
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, &rover), (RobotClass{"wheeled", 0.5}));
  // Part names vote: "wheel" through the child name.
  rover[0].child = "wheel_fl";
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &rover).name, "wheeled");

  // One joint with this exact source decides for drone, even against the class text and six
  // revolute joints. With "rotor2" at the end the source no longer matches, and the text wins
  // again.
  joints.push_back(joint("prop", JointKind::CONTINUOUS, "schema:drone/rotor"));
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &joints, "robot arm"), (RobotClass{"drone", 0.9}));
  joints.back().source = "schema:drone/rotor2";
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &joints, "robot arm").name, "arm");
}

TEST(ClassifyFromPartsAndJoints, ModelCodesVoteAsInTheClassifyCall) {
  // Digit keywords of the class text reach the vote, exactly as classify_robot's names do.
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr, "UR5"), classify_robot({}, {"UR5"}));
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr, "UR5").name, "arm");
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr, "Unitree Go1").name, "quadruped");
  // Numbered part names are not read raw: "Bearing1" and "tab1" would hit "g1" and "b1".
  std::vector<AssemblyPart> parts(2);
  parts[0].mesh.name = "Bearing1";
  parts[1].mesh.name = "tab1";
  std::vector<JointPrediction> joints = {joint("link1", JointKind::REVOLUTE)};
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &joints, "UR5").name, "arm");
  // Without the class text, neither the numbered part names nor a single revolute joint is enough
  // for a class.
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &joints), (RobotClass{"other", 0.0}));
}

TEST(MineClassKeywords, SupportShareAndOrder) {
  auto rec = [](const std::string& cls, std::vector<std::string> toks) {
    return Json{{"robot_class", cls}, {"tokens", std::move(toks)}};
  };
  Json records = Json::array();
  for (int i = 0; i < 4; ++i) records.push_back(rec("arm", {"tooling", "arm", "zeta"}));
  // The repeated "tooling" counts once per record. That gives 4 of 5 for arm, exactly the 0.8
  // needed; counted twice it would be 4 of 6 and the word would be lost.
  records.push_back(rec("gripper", {"tooling", "tooling", "fingertip"}));
  for (int i = 0; i < 3; ++i) records.push_back(rec("arm", {"plain"}));
  records.push_back(rec("gripper", {"plain"}));
  // If this record and the unlabelled one counted, "zeta" would have only 4 of 6 for arm and would
  // drop out of the result.
  records.push_back(rec("other", {"plain", "zeta"}));
  records.push_back(Json{{"tokens", {"zeta"}}});
  // Class names are case-sensitive, so "Arm" forms a class of its own, and its three records just
  // meet the default support.
  for (int i = 0; i < 3; ++i) records.push_back(rec("Arm", {"capsule"}));
  records.push_back(rec("drone", {"blade"}));
  records.push_back(rec("drone", {"blade"}));
  using Result = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // tooling: 4 of 5 arm (exactly 0.8); plain: 3 of 4 (0.75); arm: too short;
  // blade: only two records; "other" and unlabelled records count nowhere.
  EXPECT_EQ(mine_class_keywords(records),
            (Result{{"arm", {"tooling", "zeta"}}, {"Arm", {"capsule"}}}));
  // A support of 1 lets in "fingertip" and "blade", but "plain" still fails on its share of 0.75.
  // The classes do not come in record order, where arm is first.
  EXPECT_EQ(mine_class_keywords(records, 1),
            (Result{{"gripper", {"fingertip"}}, {"drone", {"blade"}}, {"arm", {"tooling", "zeta"}}, {"Arm", {"capsule"}}}));
  EXPECT_TRUE(mine_class_keywords(Json::array()).empty());
}

}  // namespace
}  // namespace kinemora::schema
