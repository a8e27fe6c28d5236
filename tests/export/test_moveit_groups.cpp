#include "kinemora/export/moveit_groups.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kinemora::formats {
namespace {

using K = JointKind;

JointPrediction J(std::string parent, std::string child, K kind = K::REVOLUTE) {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  return j;
}

std::vector<std::string> children(const JointChain& chain) {
  std::vector<std::string> out;
  for (const auto* j : chain) out.push_back(j->child);
  return out;
}

using Names = std::vector<std::string>;

// A waist, a left arm with two fingers on its wrist, a right arm, a fixed camera.
std::vector<JointPrediction> two_armed() {
  return {J("base", "torso"),
          J("torso", "left_shoulder"),
          J("left_shoulder", "left_elbow"),
          J("left_elbow", "left_wrist"),
          J("left_wrist", "left_finger_a", K::PRISMATIC),
          J("left_wrist", "left_finger_b", K::PRISMATIC),
          J("torso", "right_shoulder"),
          J("right_shoulder", "right_elbow"),
          J("right_elbow", "right_wrist"),
          J("torso", "head_camera", K::FIXED)};
}

TEST(MoveItGroups, TwoArmedRobotTreeLimbsAndGroups) {
  const auto joints = two_armed();
  EXPECT_EQ(kinematic_root(joints), "base");
  const auto leaves = all_leaf_chains(joints);
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(children(leaves[0]), (Names{"torso", "left_shoulder", "left_elbow", "left_wrist", "left_finger_a"}));
  EXPECT_EQ(children(leaves[1]).back(), "left_finger_b");
  EXPECT_EQ(children(leaves[3]), (Names{"torso"}));  // reached through the fixed camera joint
  EXPECT_EQ(longest_movable_chain(joints), leaves[0]);

  // The arm ends where its hand is mounted: the fingers are the hand's. Both
  // arms start where they part: the waist under them is neither's.
  const auto limbs = movable_limbs(joints);
  ASSERT_EQ(limbs.size(), 2u);
  EXPECT_EQ(children(limbs[0]), (Names{"left_shoulder", "left_elbow", "left_wrist"}));
  EXPECT_EQ(limbs[0][0], &joints[1]);  // the caller's records, by identity
  EXPECT_EQ(children(limbs[1]), (Names{"right_shoulder", "right_elbow", "right_wrist"}));
  EXPECT_EQ(children(shared_trunk(joints)), (Names{"torso"}));
  EXPECT_EQ(limb_name(limbs[0]), "left_arm");
  EXPECT_EQ(limb_name(limbs[1]), "right_arm");

  const auto groups = build_planning_groups(joints);
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[0].name, "all_joints");
  EXPECT_EQ(groups[0].joints.size(), 9u);
  EXPECT_EQ(groups[0].joints[5], "j_left_finger_b");
  EXPECT_FALSE(groups[0].end_effector_link);
  EXPECT_EQ(groups[1].name, "left_arm");
  EXPECT_EQ(groups[1].joints, (Names{"j_left_shoulder", "j_left_elbow", "j_left_wrist"}));
  EXPECT_EQ(groups[1].end_effector_link, "left_wrist");
  EXPECT_EQ(groups[2].name, "right_arm");
  EXPECT_EQ(groups[2].end_effector_link, "right_wrist");
  EXPECT_EQ(groups[3].name, "left_arm_gripper");
  EXPECT_EQ(groups[3].joints, (Names{"j_left_finger_a", "j_left_finger_b"}));
  EXPECT_FALSE(groups[3].end_effector_link);
  EXPECT_EQ(groups[3].parent_group, "left_arm");
  EXPECT_EQ(to_json(groups[3]).value("parentGroup", ""), "left_arm");
  EXPECT_FALSE(groups[1].parent_group);
  EXPECT_EQ(groups[4].name, "torso");
  EXPECT_EQ(groups[4].joints, (Names{"j_torso"}));
  EXPECT_EQ(groups[4].end_effector_link, "torso");
}

TEST(MoveItGroups, TheTrunkIsSharedOnlyWhereALeftAndARightLimbPart) {
  const auto trunk = [](const std::vector<JointPrediction>& joints) { return children(shared_trunk(joints)); };
  // Two waist joints under both arms and a neck: both arms alike, the trunk apart.
  const std::vector<JointPrediction> humanoid = {
      J("pelvis", "waist_yaw"),        J("waist_yaw", "chest"),           J("chest", "arm_left_1"),
      J("arm_left_1", "arm_left_2"),   J("chest", "arm_right_1"),         J("arm_right_1", "arm_right_2"),
      J("chest", "neck_1"),            J("neck_1", "head"),               J("pelvis", "leg_left_1"),
      J("leg_left_1", "leg_left_2"),   J("pelvis", "leg_right_1"),        J("leg_right_1", "leg_right_2")};
  EXPECT_EQ(trunk(humanoid), (Names{"waist_yaw", "chest"}));
  Names names;
  for (const auto& g : build_planning_groups(humanoid)) names.push_back(g.name + ":" + std::to_string(g.joints.size()));
  EXPECT_EQ(names, (Names{"all_joints:12", "left_arm:2", "right_arm:2", "chain_3:2", "left_leg:2", "right_leg:2",
                          "torso:2"}));
  // The jaws of a gripper on an arm part at the wrist: the arm is no trunk.
  EXPECT_EQ(trunk({J("base", "shoulder"), J("shoulder", "elbow"), J("elbow", "left_knuckle"),
                   J("left_knuckle", "left_tip"), J("elbow", "right_knuckle"), J("right_knuckle", "right_tip")}),
            Names{});
  // Branches that name no two sides, or that stop a joint after parting, share no trunk.
  EXPECT_EQ(trunk({J("base", "waist"), J("waist", "a_1"), J("a_1", "a_2"), J("waist", "b_1"), J("b_1", "b_2")}),
            Names{});
  EXPECT_EQ(trunk({J("base", "waist"), J("waist", "left_1"), J("left_1", "left_2"), J("waist", "right_1")}),
            Names{});
}

TEST(MoveItGroups, GripperSearchNeverRunsDownAnotherLimb) {
  auto joints = two_armed();
  joints.push_back(J("right_wrist", "right_finger_a", K::PRISMATIC));
  joints.push_back(J("right_wrist", "right_finger_b", K::PRISMATIC));
  const auto groups = build_planning_groups(joints);
  ASSERT_EQ(groups.size(), 6u);  // and the torso
  EXPECT_EQ(groups[2].joints, (Names{"j_right_shoulder", "j_right_elbow", "j_right_wrist"}));
  EXPECT_EQ(groups[3].name, "left_arm_gripper");
  EXPECT_EQ(groups[3].joints, (Names{"j_left_finger_a", "j_left_finger_b"}));
  EXPECT_EQ(groups[4].name, "right_arm_gripper");
  EXPECT_EQ(groups[4].joints, (Names{"j_right_finger_a", "j_right_finger_b"}));
  // No joint is in two groups other than all_joints.
  std::set<std::string> seen;
  for (std::size_t g = 1; g < groups.size(); ++g)
    for (const auto& name : groups[g].joints) EXPECT_TRUE(seen.insert(name).second) << name;
}

TEST(MoveItGroups, SingleArmGetsArmAndGripperThroughAFixedMount) {
  const std::vector<JointPrediction> joints = {J("base", "link1"), J("link1", "link2"), J("link2", "link3"),
                                               J("link3", "gripper_base", K::FIXED),
                                               J("gripper_base", "jaw_a", K::PRISMATIC),
                                               J("gripper_base", "jaw_b", K::PRISMATIC),
                                               J("base", "hand_cam", K::FIXED)};
  const auto groups = build_planning_groups(joints);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1].name, "arm");
  EXPECT_EQ(groups[1].joints, (Names{"j_link1", "j_link2", "j_link3"}));
  EXPECT_EQ(groups[1].end_effector_link, "link3");
  EXPECT_EQ(groups[2].name, "gripper");
  EXPECT_EQ(groups[2].joints, (Names{"j_jaw_a", "j_jaw_b"}));
}

TEST(MoveItGroups, FingersFormTheHandWhereverTheyHang) {
  const auto group = [](const std::vector<PlanningGroup>& groups, const std::string& name) {
    for (const auto& g : groups)
      if (g.name == name) return g.joints;
    return Names{"absent"};
  };
  struct Case {
    const char* what;
    std::vector<JointPrediction> joints;
    Names arm, gripper;
  };
  JointPrediction follower = J("link2", "finger_b", K::PRISMATIC);
  follower.mimic = std::pair{std::string("finger_a"), -1.0};
  const std::vector<Case> cases = {
      // A follower alone is no gripper to plan: the hand holds its leader too.
      {"parallel jaws, one a mimic follower",
       {J("base", "link1"), J("link1", "link2"), J("link2", "finger_a", K::PRISMATIC), follower},
       {"j_link1", "j_link2"},
       {"j_finger_a", "j_finger_b"}},
      // Two-joint fingers and a thumb: the longer chain through one digit is no longer the arm's.
      {"two-joint fingers",
       {J("base", "link1"), J("link1", "wrist"), J("wrist", "finger_1_prox"), J("wrist", "finger_2_prox"),
        J("finger_1_prox", "finger_1_dist"), J("finger_2_prox", "finger_2_dist"), J("wrist", "ThumbBase"),
        J("ThumbBase", "ThumbTip")},
       {"j_link1", "j_wrist"},
       {"j_finger_1_prox", "j_finger_2_prox", "j_finger_1_dist", "j_finger_2_dist", "j_ThumbBase", "j_ThumbTip"}},
      // Fingers beside a wrist's rotating tool, both on a fixed bar: the arm
      // keeps the longer tool chain, the fingers are still its hand.
      {"fingers beside a tool joint",
       {J("base", "link1"), J("link1", "gripper_link"), J("gripper_link", "bar", K::FIXED),
        J("bar", "prop", K::CONTINUOUS), J("bar", "finger_l", K::PRISMATIC), J("bar", "finger_r", K::PRISMATIC)},
       {"j_link1", "j_gripper_link", "j_prop"},
       {"j_finger_l", "j_finger_r"}},
      // Jaws and the drives beside them on one gripper base name no finger:
      // the fork of gripper parts is the hand, and the arm ends at the mount.
      {"gripper parts side by side on a base",
       {J("base", "link1"), J("link1", "link2"), J("link2", "link3"), J("link3", "gripper_base", K::FIXED),
        J("gripper_base", "Gripper_Motor_A"), J("gripper_base", "Inner_Gripper_A"),
        J("Inner_Gripper_A", "Tip_Gripper_A"), J("gripper_base", "Gripper_Motor_B"),
        J("gripper_base", "Inner_Gripper_B"), J("Inner_Gripper_B", "Tip_Gripper_B")},
       {"j_link1", "j_link2", "j_link3"},
       {"j_Gripper_Motor_A", "j_Inner_Gripper_A", "j_Tip_Gripper_A", "j_Gripper_Motor_B", "j_Inner_Gripper_B",
        "j_Tip_Gripper_B"}},
      // A gripper on its own keeps its chains as limbs.
      {"gripper alone", {J("base", "finger_l"), J("finger_l", "finger_l_tip")}, {"j_finger_l", "j_finger_l_tip"},
       {"absent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto groups = build_planning_groups(c.joints);
    EXPECT_EQ(group(groups, "arm"), c.arm);
    EXPECT_EQ(group(groups, "gripper"), c.gripper);
  }
}

// A hand whose fingers' bases follow one finger's drive (a coupled spread):
// each finger is a limb of its own, and a follower's leader is in another.
TEST(MoveItGroups, AFollowerLeavesEveryGroupWithoutItsLeader) {
  const auto finger = [](const std::string& n, std::optional<std::string> leader) {
    std::vector<JointPrediction> out = {J("palm", n + "_base"), J(n + "_base", n + "_mid"), J(n + "_mid", n + "_tip")};
    if (leader) out[0].mimic = std::pair{*leader, 1.0};
    return out;
  };
  std::vector<JointPrediction> joints;
  for (auto&& f : {finger("index", std::nullopt), finger("middle", "index_base"), finger("ring", "index_base")})
    joints.insert(joints.end(), f.begin(), f.end());
  // The last joint of a chain following another chain's: the limb ends one joint sooner.
  joints.push_back(J("ring_tip", "ring_nail"));
  joints.back().mimic = std::pair{std::string("index_tip"), 0.5};
  const auto groups = build_planning_groups(joints);
  std::map<std::string, const PlanningGroup*> by_first;
  ASSERT_EQ(groups[0].name, "all_joints");
  for (std::size_t g = 1; g < groups.size(); ++g) by_first.emplace(groups[g].joints.front(), &groups[g]);
  EXPECT_EQ(groups[0].joints.size(), 10u);  // every leader is there
  ASSERT_TRUE(by_first.count("j_index_base"));
  EXPECT_EQ(by_first.at("j_index_base")->joints, (Names{"j_index_base", "j_index_mid", "j_index_tip"}));
  ASSERT_TRUE(by_first.count("j_middle_mid"));
  EXPECT_EQ(by_first.at("j_middle_mid")->joints, (Names{"j_middle_mid", "j_middle_tip"}));
  EXPECT_EQ(by_first.at("j_middle_mid")->end_effector_link, "middle_tip");
  ASSERT_TRUE(by_first.count("j_ring_mid"));
  EXPECT_EQ(by_first.at("j_ring_mid")->joints, (Names{"j_ring_mid", "j_ring_tip"}));
  EXPECT_EQ(by_first.at("j_ring_mid")->end_effector_link, "ring_tip");
  // A group holding only a follower of another group's joint goes.
  std::vector<JointPrediction> pair = {J("base", "a"), J("a", "b"), J("base", "c"), J("c", "d")};
  pair[2].mimic = std::pair{std::string("a"), 1.0};
  pair[3].mimic = std::pair{std::string("b"), 1.0};
  const auto two = build_planning_groups(pair);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].joints, (Names{"j_a", "j_b"}));
}

TEST(MoveItGroups, SmallAndDegenerateTrees) {
  EXPECT_TRUE(build_planning_groups({}).empty());
  EXPECT_FALSE(kinematic_root({}));
  const std::vector<JointPrediction> only_fixed = {J("a", "b", K::FIXED), J("b", "c", K::SPHERICAL),
                                                   J("c", "d", K::PLANAR)};
  EXPECT_EQ(kinematic_root(only_fixed), "a");
  EXPECT_TRUE(all_leaf_chains(only_fixed).empty());
  EXPECT_TRUE(build_planning_groups(only_fixed).empty());

  // Two single joints on different branches: no limb, only the catch-all group.
  const auto spread = build_planning_groups({J("base", "x"), J("base", "y", K::CONTINUOUS)});
  ASSERT_EQ(spread.size(), 1u);
  EXPECT_EQ(spread[0].joints, (Names{"j_x", "j_y"}));

  // A second tree is not walked; every parent a child: the first joint's parent.
  EXPECT_EQ(children(longest_movable_chain({J("a", "b"), J("b", "c"), J("p", "q"), J("q", "r"), J("r", "s")})),
            (Names{"b", "c"}));
  EXPECT_EQ(kinematic_root({J("A", "B"), J("B", "A")}), "A");
}

TEST(MoveItGroups, CyclesEndAndSiblingTiesGoToTheFirstJoint) {
  // A directed cycle reachable from the root: b -> c -> d -> b.
  const std::vector<JointPrediction> cyclic = {J("a", "b"), J("b", "c"), J("c", "d"), J("d", "b")};
  EXPECT_EQ(children(longest_movable_chain(cyclic)), (Names{"b", "c", "d"}));
  EXPECT_EQ(build_planning_groups(cyclic).size(), 2u);
  EXPECT_TRUE(gripper_chain(cyclic, {}, std::string("a"), {}).empty());

  const std::vector<JointPrediction> ties = {J("base", "p1"), J("base", "q1"), J("p1", "p2"), J("q1", "q2"),
                                             J("q2", "q3")};
  const auto limbs = movable_limbs(ties);
  ASSERT_EQ(limbs.size(), 2u);
  EXPECT_EQ(children(limbs[0]), (Names{"q1", "q2", "q3"}));
  EXPECT_EQ(children(limbs[1]), (Names{"p1", "p2"}));
  // Named alike or not at all: unique suffixes and positional chain names.
  const std::vector<JointPrediction> three = {J("base", "left_a_1"), J("left_a_1", "left_a_2"), J("base", "m1"),
                                              J("m1", "m2"), J("base", "left_b_1"), J("left_b_1", "left_b_2")};
  const auto groups = build_planning_groups(three);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[1].name, "left_arm");
  EXPECT_EQ(groups[2].name, "chain_2");
  EXPECT_EQ(groups[3].name, "left_arm_2");
}

// A hand whose links carry only a side letter: its digits are fingers, not
// arms. Chains of two sides, a long one or ones from different links are
// still named from their words.
TEST(MoveItGroups, SameSideChainsFromOnePalmAreFingers) {
  const auto hand = [](const std::vector<std::pair<std::string, int>>& digits, bool on_one_palm = true) {
    std::vector<JointPrediction> joints;
    for (std::size_t d = 0; d < digits.size(); ++d) {
      std::string parent = on_one_palm || d == 0 ? "palm" : "Link_" + std::to_string(d) + "1" + digits[d].first;
      for (int k = 1; k <= digits[d].second; ++k) {
        std::string child = "Link_" + std::to_string(d + 1) + std::to_string(k) + digits[d].first;
        joints.push_back(J(parent, child));
        parent = child;
      }
    }
    return joints;
  };
  const auto limb_groups = [](const std::vector<JointPrediction>& joints) {
    Names names;
    for (const auto& g : build_planning_groups(joints)) names.push_back(g.name);
    names.erase(names.begin());  // all_joints
    return names;
  };
  EXPECT_EQ(limb_groups(hand({{"R", 4}, {"R", 4}, {"R", 4}, {"R", 4}, {"R", 4}})),
            (Names{"right_finger", "right_finger_2", "right_finger_3", "right_finger_4", "right_finger_5"}));
  EXPECT_EQ(limb_groups(hand({{"L", 2}, {"L", 3}, {"L", 3}})), (Names{"left_finger", "left_finger_2", "left_finger_3"}));
  EXPECT_EQ(limb_groups(hand({{"R", 3}, {"L", 3}, {"R", 3}})), (Names{"right_arm", "left_arm", "right_arm_2"}));
  EXPECT_EQ(limb_groups(hand({{"R", 5}, {"R", 3}, {"R", 3}})), (Names{"right_arm", "right_arm_2", "right_arm_3"}));
  EXPECT_EQ(limb_groups(hand({{"R", 3}, {"R", 3}, {"R", 3}}, false)),
            (Names{"right_arm", "right_arm_2", "right_arm_3"}));
  EXPECT_EQ(limb_groups(hand({{"R", 3}, {"R", 3}})), (Names{"right_arm", "right_arm_2"}));
}

TEST(MoveItGroups, LimbNamesFromWholeSideWordsAndKindTokens) {
  struct Case {
    Names links;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {{"shoulder_link_r", "elbow_link_r"}, "right_arm"},  // "_l" inside "_link" is no side
      {{"l_hip", "l_knee"}, "left_leg"},
      {{"LeftShoulder", "LeftElbow"}, "left_arm"},
      {{"hip_mount", "forearm"}, "arm"},  // arm comes before hip in the kind table
      {{"left_thing", "other"}, "left_arm"},
      {{"link_1", "link_2"}, std::nullopt},
      {{"leftover", "rightmost"}, std::nullopt},
      {{"thigh_left", "shin_right"}, "left_arm"},
      // A gripper's jaw or a hand's digit is no arm; an arm's words still win.
      {{"Left_Outer_Knuckle_Left", "Left_Finger_Left_Finger"}, "left_finger"},
      {{"thumb_base", "thumb_tip"}, "finger"},
      {{"left_shoulder", "left_claw"}, "left_arm"},
      // A leg code of the part's own name outranks a lone letter of a mesh
      // reused mirrored; a side word outranks both.
      {{"hip_l_RH_hip_fixed", "shank_l_RH_shank"}, "right_leg"},
      {{"hip_r_LH_hip_fixed", "shank_r_LH_shank"}, "left_leg"},
      {{"FL_hip", "FL_thigh"}, "left_leg"},
      {{"RR_hip", "RR_calf"}, "right_leg"},
      {{"RL_hip", "RL_calf"}, "left_leg"},
      {{"hip_l_RH", "right_knee"}, "right_leg"},
      {{"lr_hip", "lr_knee"}, "leg"},  // no leg code reads so
      {{"LShoulderYaw", "LElbowYaw"}, "left_arm"},  // a capital before a word is a word
  };
  for (const Case& c : cases) {
    std::vector<JointPrediction> joints;
    for (const auto& l : c.links) joints.push_back(J("p", l));
    JointChain chain;
    for (const auto& j : joints) chain.push_back(&j);
    EXPECT_EQ(limb_name(chain), c.name) << c.links[0];
  }
  EXPECT_FALSE(limb_name({}));
}

}  // namespace
}  // namespace kinemora::formats
