#include "kinemora/export/moveit_srdf.hpp"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::formats {
namespace {

using K = JointKind;
using Limits = std::optional<std::pair<double, double>>;

JointPrediction J(std::string parent, std::string child, K kind = K::REVOLUTE, Limits limits = std::nullopt) {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.limits = limits;
  return j;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

TEST(MoveItSrdf, NamedStatesFromEachJointsTravel) {
  // The travel is the URDF's: a joint's own limits, else the URDF's defaults
  // ((0, 0.1) m for a prismatic joint); both states lie within it, as written
  // too: a bound that four decimals cannot say is not rounded past.
  struct Case {
    K kind;
    Limits limits;
    std::string home, ready;
  };
  const Case cases[] = {
      {K::REVOLUTE, std::nullopt, "0.0000", "1.5708"},     {K::REVOLUTE, std::pair{-1.0, 2.0}, "0.0000", "1.0000"},
      {K::REVOLUTE, std::pair{-2.0, 1.0}, "0.0000", "-1.0000"}, {K::REVOLUTE, std::pair{-1.5, 1.5}, "0.0000", "0.7500"},
      {K::REVOLUTE, std::pair{0.2, 1.0}, "0.2000", "0.5000"},   {K::REVOLUTE, std::pair{0.5, 1.0}, "0.5000", "0.5000"},
      {K::REVOLUTE, std::pair{-1.0, -0.5}, "-0.5000", "-0.5000"}, {K::REVOLUTE, std::pair{2.0, -1.0}, "0.0000", "1.0000"},
      {K::REVOLUTE, std::pair{0.0, 0.0}, "0.0000", "0.0000"},
      {K::PRISMATIC, std::nullopt, "0.0000", "0.0500"},    {K::PRISMATIC, std::pair{0.0, 0.1}, "0.0000", "0.0500"},
      {K::PRISMATIC, std::pair{-0.2, 0.1}, "0.0000", "-0.1000"}, {K::CONTINUOUS, std::nullopt, "0.0000", "1.5708"},
      {K::REVOLUTE, std::pair{0.17453292519943295, 2.0}, "0.1746", "1.0000"},
      {K::REVOLUTE, std::pair{-2.0, -0.17453292519943295}, "-0.1746", "-1.0000"},
      {K::PRISMATIC, std::pair{0.12341, 0.12344}, "0.12341", "0.12341"},
  };
  for (const Case& c : cases) {
    const std::vector<JointPrediction> joints = {J("base", "a", c.kind, c.limits)};
    const std::vector<PlanningGroup> groups = {{"g", {"j_a"}, std::nullopt}};
    const auto states = build_group_states(groups, joints);
    const std::string srdf = generate_srdf("r", groups, {}, states);
    EXPECT_NE(srdf.find("<group_state name=\"home\" group=\"g\">\n    <joint name=\"j_a\" value=\"" + c.home + "\" />"),
              std::string::npos)
        << srdf;
    EXPECT_NE(srdf.find("<group_state name=\"ready\" group=\"g\">\n    <joint name=\"j_a\" value=\"" + c.ready + "\" />"),
              std::string::npos)
        << srdf;
    if (const auto travel = assemble::urdf_limits(joints[0])) {
      const auto [lo, hi] = std::minmax(travel->first, travel->second);
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(srdf.c_str()));
      for (const auto& state : doc.child("robot").children("group_state"))
        for (const auto& joint : state.children("joint")) {
          EXPECT_GE(joint.attribute("value").as_double(), lo) << state.attribute("name").value();
          EXPECT_LE(joint.attribute("value").as_double(), hi) << state.attribute("name").value();
        }
    }
  }
  // A member that is no movable joint takes the default travel; a name listed twice keeps one entry;
  // a group without joints gets no states.
  const std::vector<JointPrediction> joints = {J("base", "f", K::FIXED, std::pair{0.5, 0.6})};
  const auto states = build_group_states({{"g", {"j_f", "j_f"}, std::nullopt}, {"empty", {}, std::nullopt}}, joints);
  ASSERT_EQ(states.size(), 2u);
  ASSERT_EQ(states[1].values.size(), 1u);
  EXPECT_EQ(states[1].values[0].second, round_half_even(0.5 * kDefaultTravel, 4));
}

TEST(MoveItSrdf, DocumentLayout) {
  const std::vector<JointPrediction> joints = {J("base", "l1"), J("l1", "l2"), J("l2", "cam", K::FIXED),
                                               J("", "x", K::FIXED)};
  const std::vector<PlanningGroup> groups = {{"all_joints", {"j_l1", "j_l2"}, std::nullopt},
                                             {"arm", {"j_l1", "j_l2"}, "l2"},
                                             {"gripper", {"j_jaw"}, std::nullopt, "arm"},
                                             {"empty", {}, std::nullopt}};
  const auto pairs = disabled_collision_pairs(joints);
  ASSERT_EQ(pairs.size(), 3u);  // the joint without a parent gives none; the fixed camera gives one
  EXPECT_EQ(pairs[2], (LinkPair{"l2", "cam"}));

  const std::string srdf = generate_srdf("Arm", groups, pairs, build_group_states(groups, joints));
  const auto lines = lines_of(srdf);
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(lines[1], "<!-- SRDF generated by kinemora -->");
  EXPECT_EQ(lines[2], "<robot name=\"Arm\">");
  EXPECT_EQ(lines[3], "  <group name=\"all_joints\">");
  EXPECT_EQ(lines[4], "    <joint name=\"j_l1\" />");
  EXPECT_EQ(lines[14], "  <group name=\"empty\">");
  EXPECT_EQ(lines[15], "  </group>");
  EXPECT_EQ(lines[16], "  <group_state name=\"home\" group=\"all_joints\">");
  // Six states (two of two joints, one of one joint each), then the one end effector.
  EXPECT_EQ(lines[38], "  <end_effector name=\"arm_eef\" parent_link=\"l2\" group=\"gripper\" parent_group=\"arm\" />");
  EXPECT_EQ(lines[39], "");
  EXPECT_EQ(lines[40], "  <!-- Disabled collisions (adjacent links touch by construction) -->");
  EXPECT_EQ(lines[41], "  <disable_collisions link1=\"base\" link2=\"l1\" reason=\"Adjacent\" />");
  EXPECT_EQ(lines.back(), "</robot>");
  EXPECT_EQ(lines.size(), 45u);
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(srdf.c_str()));

  // Without states or pairs the tail follows the groups; a limb without a
  // gripper group of its own has no end effector.
  const auto bare = lines_of(generate_srdf("r", {{"arm", {"j_a"}, "a"}}, {}));
  EXPECT_EQ(bare, (std::vector<std::string>{
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<!-- SRDF generated by kinemora -->",
                      "<robot name=\"r\">", "  <group name=\"arm\">", "    <joint name=\"j_a\" />", "  </group>", "",
                      "  <!-- Disabled collisions (adjacent links touch by construction) -->", "</robot>"}));
}

// A hip of three axes hangs the leg from the trunk through two massless links:
// the trunk and the leg meet there, so their pair is disabled as well.
TEST(MoveItSrdf, PartsJoinedThroughMasslessLinksTouchByConstruction) {
  const std::vector<JointPrediction> joints = {
      J("trunk", "hip__axis_1"), J("hip__axis_1", "hip__axis_2"), J("hip__axis_2", "hip"), J("hip", "knee"),
      // a part whose own name only looks like a massless link's
      J("knee", "foot__axis_1"), J("foot__axis_1", "toe")};
  EXPECT_EQ(disabled_collision_pairs(joints),
            (std::vector<LinkPair>{{"trunk", "hip__axis_1"},
                                   {"hip__axis_1", "hip__axis_2"},
                                   {"hip__axis_2", "hip"},
                                   {"trunk", "hip"},
                                   {"hip", "knee"},
                                   {"knee", "foot__axis_1"},
                                   {"foot__axis_1", "toe"}}));
}

// Links drawn touching (a hand against a hip) put the home pose in
// self-collision: their pairs follow the adjacent ones as "Default", each
// once and in order, and a pair a joint already names, either way round, is
// not written again.
TEST(MoveItSrdf, LinksInContactAtHomeFollowTheAdjacentPairs) {
  const std::vector<LinkPair> adjacent = {{"base", "hip"}, {"base", "arm"}, {"arm", "hand"}};
  const std::vector<LinkPair> contacts = {{"hip", "hand"}, {"hand", "hip"}, {"hand", "arm"}, {"base", "hip"},
                                          {"arm", "hip"},  {"leg", "leg"},  {"", "leg"}};
  const std::vector<LinkPair> home = home_contact_pairs(contacts, adjacent);
  EXPECT_EQ(home, (std::vector<LinkPair>{{"arm", "hip"}, {"hand", "hip"}}));
  const auto lines = lines_of(generate_srdf("r", {{"arm", {"j_arm"}, "hand"}}, adjacent, {}, home));
  const std::vector<std::string> tail(lines.end() - 8, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "  <!-- Disabled collisions (adjacent links touch by construction) -->",
                      "  <disable_collisions link1=\"base\" link2=\"hip\" reason=\"Adjacent\" />",
                      "  <disable_collisions link1=\"base\" link2=\"arm\" reason=\"Adjacent\" />",
                      "  <disable_collisions link1=\"arm\" link2=\"hand\" reason=\"Adjacent\" />",
                      "  <!-- Links in contact in the home pose -->",
                      "  <disable_collisions link1=\"arm\" link2=\"hip\" reason=\"Default\" />",
                      "  <disable_collisions link1=\"hand\" link2=\"hip\" reason=\"Default\" />", "</robot>"}));
}

// MoveIt refuses an end effector that is its own parent group, and one whose
// parent link is not in its parent group or is in its own.
TEST(MoveItSrdf, EndEffectorsAreGrippersOnTheirLimbs) {
  struct Case {
    const char* what;
    std::vector<JointPrediction> joints;
    std::vector<std::string> expected;  // "<name> <parent_link> <group> <parent_group>"
  };
  std::vector<JointPrediction> two_armed = {
      J("base", "torso"),          J("torso", "left_shoulder"),  J("left_shoulder", "left_elbow"),
      J("left_elbow", "left_wrist"), J("left_wrist", "left_finger_a", K::PRISMATIC),
      J("left_wrist", "left_finger_b", K::PRISMATIC), J("torso", "right_shoulder"),
      J("right_shoulder", "right_elbow"), J("right_elbow", "right_wrist")};
  JointPrediction follower = J("l2", "l3");
  follower.mimic = std::pair{std::string("side"), 1.0};
  const std::vector<Case> cases = {
      {"a gripper on a fixed mount at the tip",
       {J("base", "link1"), J("link1", "link2"), J("link2", "link3"), J("link3", "gripper_base", K::FIXED),
        J("gripper_base", "jaw_a", K::PRISMATIC), J("gripper_base", "jaw_b", K::PRISMATIC)},
       {"arm_eef link3 gripper arm"}},
      {"two arms, one hand", two_armed, {"left_arm_eef left_wrist left_arm_gripper left_arm"}},
      {"an arm alone", {J("base", "link1"), J("link1", "link2")}, {}},
      // The limb's last joint turns a part beside the gripper, which is
      // mounted on the link before it: the gripper hangs from that link.
      {"a gripper mounted below the tip's parent",
       {J("base", "link1"), J("link1", "link2"), J("link2", "wrist"), J("wrist", "prop", K::CONTINUOUS),
        J("wrist", "bar", K::FIXED), J("bar", "jaw_a", K::PRISMATIC), J("bar", "jaw_b", K::PRISMATIC)},
       {"arm_eef wrist gripper arm"}},
      // The limb loses the joint of the link the gripper is mounted on (a
      // follower of a joint outside it): the gripper hangs from the tip left.
      {"a gripper on a link its limb does not move",
       {J("base", "l1"), J("l1", "l2"), follower, J("l3", "jaw_a", K::PRISMATIC), J("l3", "jaw_b", K::PRISMATIC),
        J("base", "side")},
       {"arm_eef l2 gripper arm"}},
      // The gripper search starts at the root of a one-limb robot: a gripper
      // there stands beside the arm and is not its end effector.
      {"a gripper beside the arm",
       {J("base", "link1"), J("link1", "link2"), J("base", "gripper_slide", K::PRISMATIC)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto groups = build_planning_groups(c.joints);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(generate_srdf("r", groups, {}).c_str()));
    std::map<std::string, std::set<std::string>> members;
    for (const auto& g : doc.child("robot").children("group"))
      for (const auto& j : g.children("joint")) members[g.attribute("name").value()].insert(j.attribute("name").value());
    std::vector<std::string> found;
    for (const auto& e : doc.child("robot").children("end_effector")) {
      const std::string link = e.attribute("parent_link").value(), group = e.attribute("group").value(),
                        parent = e.attribute("parent_group").value();
      found.push_back(std::string(e.attribute("name").value()) + " " + link + " " + group + " " + parent);
      EXPECT_NE(group, parent);
      // A group of joints holds their child links (joint "j_" + child).
      EXPECT_TRUE(members[parent].count(assemble::joint_name(link))) << link;
      EXPECT_FALSE(members[group].count(assemble::joint_name(link))) << link;
      // The end effector's every joint hangs below its parent link.
      for (const auto& joint : c.joints) {
        if (!members[group].count(assemble::joint_name(joint.child))) continue;
        std::string at = joint.parent;
        for (bool up = true; at != link && up;) {
          const auto into = std::find_if(c.joints.begin(), c.joints.end(),
                                         [&](const JointPrediction& j) { return j.child == at; });
          up = into != c.joints.end();
          if (up) at = into->parent;
        }
        EXPECT_EQ(at, link) << joint.child;
      }
    }
    EXPECT_EQ(found, c.expected);
  }
  // A caller's group that names itself as its parent gives none.
  EXPECT_EQ(generate_srdf("r", {{"arm", {"j_a"}, "a", "arm"}}, {}).find("<end_effector"), std::string::npos);
}

}  // namespace
}  // namespace kinemora::formats
