/*
 * Checks that repair_serial_topology re-hangs joints in place until the matched links follow the
 * role order of a serial template, and that its JSON report tells what was done. Roles find their
 * links through tokens in the link names, and the tests compare the list of joint parents with the
 * one expected. A run that is refused or rolled back must leave the parents as they were and give
 * its reason. Building the template, matching the chain and detecting cycles are also tested by
 * direct calls.
 */
#include "kinemora/schema/chain_templates.hpp"

#include <gtest/gtest.h>

#include "support/joint_builder.hpp"

namespace kinemora::schema {
namespace {

// The defaults describe a joint that may be re-linked. Both matter: a fixed kind or a protected
// source keeps a joint's parent, as a later test shows.
JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind = JointKind::REVOLUTE,
                      const std::string& source = "geometric") {
  return kinemora::testing::joint(parent, child, kind).source(source);
}

// Four roles, one more than the three matches a repair needs, so a joint list may lack one link
// and still be repaired.
ChainTemplate arm_template(const std::string& topology = "serial") {
  return {"serial_arm", topology,
          {RoleSpec{"base", {"base"}}, RoleSpec{"shoulder", {"shoulder"}}, RoleSpec{"elbow", {"elbow"}},
           RoleSpec{"wrist", {"wrist"}}}};
}

// Listed in joint order, which works as a before-and-after check because a repair changes parents
// without reordering the joints.
std::vector<std::string> parents(const std::vector<JointPrediction>& joints) {
  std::vector<std::string> out;
  for (const auto& j : joints) out.push_back(j.parent);
  return out;
}

TEST(ChainRepair, TemplateFromTheArchetype) {
  Archetype a;
  a.id = "arm";
  // An archetype without a topology still yields a template with its roles, but one that does not
  // count as serial.
  a.topology = std::nullopt;
  a.roles = {RoleSpec{"base", {"base"}}};
  const ChainTemplate t = chain_template(a);
  EXPECT_EQ(t.archetype_id, "arm");
  EXPECT_FALSE(t.is_serial());
  EXPECT_EQ(t.roles.size(), 1u);
  a.topology = "Serial";  // exact comparison
  EXPECT_FALSE(chain_template(a).is_serial());
}

TEST(ChainRepair, StarIsRelinkedIntoTheTemplateOrder) {
  std::vector<JointPrediction> joints = {joint("base_link", "shoulder_link"), joint("base_link", "elbow_link"),
                                         joint("base_link", "wrist_link")};
  // shoulder_link already hangs from base_link, so it appears in the chain but not under
  // "relinked". Only the elbow and the wrist move, each below the link of the role before it.
  const Json report = repair_serial_topology(joints, arm_template());
  EXPECT_EQ(parents(joints), (std::vector<std::string>{"base_link", "shoulder_link", "elbow_link"}));
  EXPECT_EQ(report, Json::parse(R"({"archetype": "serial_arm", "applied": true,
    "relinked": [{"child": "elbow_link", "from": "base_link", "to": "shoulder_link", "role": "elbow"},
                 {"child": "wrist_link", "from": "base_link", "to": "elbow_link", "role": "wrist"}],
    "reason": "",
    "chain": [{"role": "base", "link": "base_link"}, {"role": "shoulder", "link": "shoulder_link"},
              {"role": "elbow", "link": "elbow_link"}, {"role": "wrist", "link": "wrist_link"}]})"));
  // Once repaired, a second run finds nothing to do.
  const Json again = repair_serial_topology(joints, arm_template());
  EXPECT_EQ(again["reason"], "inferred chain already matches the template");
  EXPECT_EQ(again["applied"], false);
}

TEST(ChainRepair, CycleRollsEveryRelinkBack) {
  // Chain A, B, C: A hangs off B, B off X. Re-linking B under A closes A -> B -> A.
  ChainTemplate tpl{"abc", "serial", {RoleSpec{"ra", {"alpha"}}, RoleSpec{"rb", {"bravo"}}, RoleSpec{"rc", {"charlie"}}}};
  std::vector<JointPrediction> joints = {joint("bravo", "alpha"), joint("xray", "bravo"), joint("xray", "charlie")};
  const Json report = repair_serial_topology(joints, tpl);
  EXPECT_EQ(report["reason"], "rollback: re-link would have created a cycle");
  EXPECT_EQ(report["applied"], false);
  EXPECT_EQ(report["relinked"], Json::array());
  // The "chain" key is there after a successful repair but absent after a rollback, so a reader of
  // the report must not rely on it.
  EXPECT_FALSE(report.contains("chain"));
  EXPECT_EQ(parents(joints), (std::vector<std::string>{"bravo", "xray", "xray"}));
}

TEST(ChainRepair, RefusalsLeaveTheJointsAlone) {
  const std::vector<JointPrediction> star = {joint("base_link", "shoulder_link"), joint("base_link", "elbow_link"),
                                             joint("base_link", "wrist_link")};
  std::vector<JointPrediction> generic;
  // Part_1 to Part_6 already form a serial chain, but no name contains a role token, so the
  // refusal rests on names and not on shape.
  for (int i = 1; i < 6; ++i) generic.push_back(joint("Part_" + std::to_string(i), "Part_" + std::to_string(i + 1)));
  const std::vector<JointPrediction> two = {joint("base_link", "Part_2"), joint("base_link", "elbow_link")};
  struct Case {
    std::vector<JointPrediction> joints;
    ChainTemplate tpl;
    bool enabled;
    std::string reason;
  };
  // The first two rows use the star that is repaired above, so the flag or the topology alone
  // causes the refusal. In the last row only base_link and elbow_link match, one short of three.
  const std::vector<Case> cases = {
      {star, arm_template(), false, "disabled"},
      {star, arm_template("tree"), true, "archetype topology 'tree' is not serial"},
      {generic, arm_template(), true, "only 0 roles matched (< 3)"},
      {two, arm_template(), true, "only 2 roles matched (< 3)"},
  };
  for (const auto& c : cases) {
    // The repair edits its argument in place, so it works on a copy and c.joints remains as the
    // reference for the comparison below.
    auto joints = c.joints;
    const Json report = repair_serial_topology(joints, c.tpl, c.enabled);
    EXPECT_EQ(report["reason"], c.reason);
    EXPECT_EQ(report["archetype"], "serial_arm");
    EXPECT_EQ(report["applied"], false);
    EXPECT_EQ(parents(joints), parents(c.joints)) << c.reason;
  }
}

TEST(ChainRepair, ProtectedFixedAndRootJointsKeepTheirParents) {
  // "humanly" is protected as well, so the source is tested for how it begins, not for a whole
  // word before the colon.
  for (const std::string source : {"human:review", "humanly", "onshape:mate", "step:ap242"}) {
    std::vector<JointPrediction> joints = {joint("base_link", "shoulder_link"),
                                           joint("base_link", "elbow_link", JointKind::REVOLUTE, source),
                                           joint("base_link", "wrist_link", JointKind::FIXED)};
    // The shoulder is already in place, the elbow is protected by its source and the wrist by its
    // fixed kind. With nothing left to move, the report reads as if the chain matched.
    EXPECT_EQ(repair_serial_topology(joints, arm_template())["reason"], "inferred chain already matches the template");
    EXPECT_EQ(parents(joints), (std::vector<std::string>{"base_link", "base_link", "base_link"})) << source;
  }
  // Rooted at the wrist, elbow missing: the root is never re-linked and no
  // joint is reversed; only the shoulder moves under the base.
  std::vector<JointPrediction> joints = {joint("wrist_link", "base_link"), joint("wrist_link", "shoulder_link")};
  // x_link fills no role, so its joint stays as it is. The base, shoulder and wrist links provide
  // the three matches needed.
  joints.push_back(joint("base_link", "x_link"));
  const Json report = repair_serial_topology(joints, arm_template());
  EXPECT_EQ(report["reason"], "") << report.dump();
  EXPECT_EQ(report["relinked"], Json::parse(R"([{"child": "shoulder_link", "from": "wrist_link", "to": "base_link", "role": "shoulder"}])"));
  EXPECT_EQ(parents(joints), (std::vector<std::string>{"wrist_link", "base_link", "base_link"}));
}

TEST(ChainRepair, MatchingIsGreedyInTemplateOrder) {
  // Equal scores: the name met first wins; a name taken by an earlier role stays there.
  ChainTemplate tpl{"t", "serial", {RoleSpec{"upper", {"arm"}}, RoleSpec{"fore", {"arm", "fore"}}}};
  const auto chain = match_chain({joint("fore_arm", "upper_arm"), joint("upper_arm", "arm_3")}, tpl);
  ASSERT_EQ(chain.size(), 2u);
  // The second role would suit fore_arm better, since both of its tokens occur there, but the
  // first role has already taken that name. It gets upper_arm, which is met before arm_3.
  EXPECT_EQ(chain[0].second, "fore_arm");
  EXPECT_EQ(chain[1].second, "upper_arm");
  // A joint whose parent is its own child already counts as a cycle.
  EXPECT_TRUE(has_cycle({joint("a", "a")}));
  EXPECT_FALSE(has_cycle({joint("a", "b"), joint("b", "c")}));
}

}  // namespace
}  // namespace kinemora::schema
