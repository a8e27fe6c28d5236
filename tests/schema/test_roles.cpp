/*
 * Checks how role names are read out of joint names. Archetype roles and their token lists are
 * turned into a lexicon, and tag_role looks a name's tokens up there and then in a JSON prior
 * table. tag_roles runs this over a joint list and reports the roles beside the actuation flags.
 * Small hand-made archetypes fix the expected votes, and the last test reads the shipped library.
 */
#include "kinemora/schema/roles.hpp"

#include <gtest/gtest.h>

#include "support/joint_builder.hpp"

namespace kinemora::schema {
namespace {

JointPrediction joint(const std::string& child, std::optional<bool> actuated = std::nullopt) {
  return kinemora::testing::joint("base", child).actuated(actuated);
}

// One archetype holding the given (role, tokens) pairs.
std::vector<Archetype> library(const std::vector<std::pair<std::string, std::vector<std::string>>>& roles) {
  Archetype a;
  a.id = "lib";
  for (const auto& [name, tokens] : roles) a.roles.push_back(RoleSpec{name, tokens});
  return {a};
}

TEST(RoleLexicon, VotesSplitsAndTies) {
  const RoleLexicon lex = build_role_lexicon(library({
      {"shoulder_pitch", {"shoulder", "pitch"}},
      {"hip", {"hip", "pitch"}},
      {"wrist", {"wrist", "pitch"}},    // pitch: hip 1, wrist 1, shoulder 1 -> first counted
      {"elbow", {"elbow", "fore_arm"}}, // a joined text enters each word
      {"knee", {"knee", "knee"}},
      {"shin", {"knee"}},               // knee: 2 for knee, 1 for shin
      {"code", {"j2"}},                 // no tokenizer token: the whole text
  }));
  EXPECT_EQ(lex.at("pitch"), "shoulder_pitch");
  EXPECT_EQ(lex.at("knee"), "knee");
  // The tokenizer splits fore_arm into fore and arm, so arm leads to elbow while the joined text
  // is no key itself.
  EXPECT_EQ(lex.at("arm"), "elbow");
  EXPECT_EQ(lex.count("fore_arm"), 0u);
  EXPECT_EQ(lex.at("j2"), "code");
}

TEST(RoleTagging, LongestTokenLexiconFirstThenPriors) {
  const RoleLexicon lex = build_role_lexicon(library({{"shoulder", {"shoulder"}}, {"pitch", {"pitch"}}}));
  const Json priors = Json::parse(R"({"tokens": {"gear": {"role": ""}, "gearbox": {}, "spindle": {"role": "spindle"},
                                      "pitch": {"role": "never"}}})");
  struct Case {
    std::string name;
    std::optional<std::string> role;
  };
  // In Pitch_Shoulder_2 the eight letters of shoulder beat the five of pitch, though pitch comes
  // first. A plural is no match, an empty prior role counts as none, and pitch takes the lexicon's
  // role before the prior's "never".
  const std::vector<Case> cases = {
      {"Pitch_Shoulder_2", "shoulder"}, {"shoulders", std::nullopt}, {"", std::nullopt},   {"ab_12", std::nullopt},
      {"spindle_gear", "spindle"},      {"gear", std::nullopt},      {"pitch", "pitch"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_role(c.name, lex, priors), c.role) << c.name;
  // An empty lexicon never consults the prior table.
  EXPECT_EQ(tag_role("spindle", RoleLexicon{}, priors), std::nullopt);
  EXPECT_THROW(tag_role("spindle", lex, Json::parse(R"({"tokens": []})")), std::invalid_argument);
}

TEST(RoleTagging, JointListReport) {
  const RoleLexicon lex = build_role_lexicon(library({{"wheel", {"wheel"}}, {"finger", {"finger"}}}));
  // The second wheel_l has no actuation flag and must not erase the true set by the first. Both
  // share one entry, so n_roles is 2, not 3.
  const std::vector<JointPrediction> joints = {joint("wheel_l", true), joint("finger_a", false), joint("Part_3"),
                                               joint("wheel_l")};
  const Json report = tag_roles(joints, lex, Json::object());
  EXPECT_EQ(report, Json::parse(R"({"roles": {"wheel_l": "wheel", "finger_a": "finger"},
                                   "intent": {"wheel_l": true, "finger_a": false}, "n_roles": 2})"));
  EXPECT_EQ(tag_roles({}, lex, Json::object()), Json::parse(R"({"roles": {}, "intent": {}, "n_roles": 0})"));
}

TEST(RoleTagging, ShippedLibraryKnowsCommonJoints) {
  EXPECT_FALSE(role_lexicon().empty());
  EXPECT_TRUE(tag_role("left_shoulder_link"));
  EXPECT_EQ(tag_role("Part_17"), std::nullopt);
}

}  // namespace
}  // namespace kinemora::schema
