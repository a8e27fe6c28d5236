// Motion priors: robot-class canonicalisation, the tier walk and the pass
// that fills limits and actuated intent.
#include <gtest/gtest.h>

#include <fstream>
#include <numbers>

#include "kinemora/priors/motion_prior.hpp"
#include "kinemora/priors/semantic_prior.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::priors {
namespace {

// Ranges are compared for exact equality after the pass, so the inputs and the expected values
// must be built from this one constant.
constexpr double kPi = std::numbers::pi;
using L = std::pair<double, double>;

TEST(MotionPriorTable, SwitchLoaderAndKindKeys) {
  // Just the exact text "1" switches the priors off. A zero, a word, an empty value and a "1" with
  // a leading space all leave them on.
  for (const char* v : {"0", "true", "", " 1"}) {
    testing::ScopedEnv env("KINEMORA_NO_MOTION_PRIORS", v);
    EXPECT_TRUE(motion_priors_enabled());
  }
  // This guard lives to the end of the test, so the loader checks below run with the variable at
  // "1": loading a table does not depend on the switch, which is left to the callers.
  testing::ScopedEnv off("KINEMORA_NO_MOTION_PRIORS", "1");
  EXPECT_FALSE(motion_priors_enabled());

  testing::TempDir dir;
  const auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  ::testing::internal::CaptureStderr();
  // Three ways to be unusable: not an object, an object without "kind", and text that does not
  // parse. Each gives an empty table, not a null pointer or an exception. The file d.json below
  // has "kind" without the other tiers and is accepted.
  for (const auto& p : {write("a.json", "[]"), write("b.json", R"({"class_token": {}, "token": {}, "class": {}})"),
                        write("c.json", "{")}) {
    clear_prior_caches();
    EXPECT_TRUE(load_motion_priors(p)->empty()) << p;
  }
  ::testing::internal::GetCapturedStderr();
  clear_prior_caches();
  const auto good = write("d.json", R"({"kind": {}, "version": 2})");
  const TablePtr first = load_motion_priors(good);
  EXPECT_EQ(first->dump(), R"({"kind":{},"version":2})");
  std::filesystem::remove(good);
  // The file is gone by now, so getting the same pointer back proves that the table came from the
  // cache.
  EXPECT_EQ(load_motion_priors(good).get(), first.get());
  // The cache outlives the test, so it is emptied here to keep this table from reaching later
  // ones.
  clear_prior_caches();

  EXPECT_EQ(kind_key(JointKind::CONTINUOUS), "continuous");
  // These kinds have no key, so no table row can be looked up for them and a suggestion for such a
  // joint comes back empty.
  for (JointKind k : {JointKind::FIXED, JointKind::SPHERICAL, JointKind::PLANAR, JointKind::SCREW})
    EXPECT_FALSE(kind_key(k));
}

TEST(CanonicalRobotClass, VocabularyAndVote) {
  // Case and surrounding blanks are dropped, so " ARM " gives "arm". A phrase is reduced to the
  // class word it holds, and absent, blank or unrecognised text ends as "other", so callers always
  // have a class to look up.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "other"},   {"", "other"},          {"   ", "other"},     {" ARM ", "arm"},
      {"Humanoid", "humanoid"},  {"other", "other"},     {"humanoid robot", "humanoid"},
      {"the of", "other"},       {"quadruped", "quadruped"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(canonical_robot_class(in), out) << in.value_or("<absent>");
    EXPECT_EQ(canonical_robot_class(in), out);  // from the memo
  }
  EXPECT_EQ(auto_class({}, {}), "other");
}

// Row keys are parts joined by a tab: class, token and kind in "class_token", token and kind in
// "token", class and kind in "class", and the kind alone in "kind". The literal is raw, so the
// JSON parser is what turns \t into a tab. Each row serves a particular check, so changing one "n"
// can change which row wins.
Json walk_table() {
  return Json::parse(R"({
    "class_token": {
      "arm\tlift\trevolute": {"n": 12, "limits": {"revolute": {"lower": -1.0, "upper": 1.0}}},
      "arm\tshoulder\trevolute": {"n": 30, "limits": {"revolute": {"lower": -2.0, "upper": 2.0}}},
      "arm\tbicep\trevolute": {"n": 30, "limits": {"revolute": {"lower": -3.0, "upper": 3.0}}},
      "arm\tpitch\trevolute": {"n": 50, "effort": {"revolute": 0}},
      "arm\tgrip\trevolute": {"n": 5, "actuated_frac": 0.9},
      "other\tbare\trevolute": {"actuated_frac": 0.1},
      "other\tnamed\trevolute": {"n": 3, "actuated_frac": 0.2},
      "arm\tonly\trevolute": {"n": 9, "limits": {"prismatic": {"lower": 0, "upper": 1}}, "effort": {"revolute": null}}},
    "token": {
      "grip\trevolute": {"n": 50, "limits": {"revolute": {"lower": -0.5, "upper": 0.5}}},
      "only\trevolute": {"n": 9, "velocity": {"revolute": 3.5}},
      "bad\trevolute": {"n": 9, "limits": {"revolute": {"lower": 0}}}},
    "class": {"arm\tprismatic": {"n": 40, "limits": {"prismatic": {"lower": 0.0, "upper": 0.2}}}},
    "kind": {"revolute": {"n": 500, "limits": {"revolute": {"lower": -1.5, "upper": 1.5}}, "actuated_frac": 0.95}}})");
}

TEST(SuggestMotion, WalksTheTiersFromSpecificToGeneric) {
  const Json t = walk_table();
  // Renders a suggestion as text so that one comparison covers the tier, the support and which
  // fields are present; fields without a value are left out of the JSON. The class defaults to
  // "arm", and passing no class reaches the "other" rows.
  auto tier = [&](const std::string& name, JointKind kind, const std::optional<std::string>& role = std::nullopt,
                  const std::optional<std::string>& cls = std::string("arm")) {
    const auto s = suggest_motion(cls, name, kind, &t, role);
    return s ? to_json(*s).dump() : std::string("none");
  };
  // Tokens in one tier: more support wins, the earlier token on ties.
  EXPECT_EQ(tier("lift_shoulder", JointKind::REVOLUTE),
            R"({"tier":"class_token","support":30,"limits":[-2.0,2.0]})");
  // Both rows have n 30, so the range tells them apart: shoulder gives 2.0 and bicep 3.0, and
  // shoulder stands first in the name.
  EXPECT_EQ(tier("shoulder_bicep", JointKind::REVOLUTE), R"({"tier":"class_token","support":30,"limits":[-2.0,2.0]})");
  // A role token beats a name token only with more support.
  EXPECT_EQ(tier("shoulder", JointKind::REVOLUTE, "pitch"), R"({"tier":"class_token","support":50,"effort":0.0})");
  // The role's row also has n 30, which is a tie, so the name's own token keeps its 3.0 range.
  EXPECT_EQ(tier("bicep", JointKind::REVOLUTE, "shoulder"), R"({"tier":"class_token","support":30,"limits":[-3.0,3.0]})");
  // An actuated fraction alone ends the walk, without limits.
  EXPECT_EQ(tier("grip", JointKind::REVOLUTE), R"({"tier":"class_token","support":5,"actuated_frac":0.9})");
  // A bucket with nothing for the kind is passed over; a null effort is none.
  EXPECT_EQ(tier("only", JointKind::REVOLUTE), R"({"tier":"token","support":9,"velocity":3.5})");
  // A useful bucket without "n" loses to any positive support, before or after it.
  EXPECT_EQ(tier("bare_named", JointKind::REVOLUTE, {}, std::nullopt),
            R"({"tier":"class_token","support":3,"actuated_frac":0.2})");
  // Without a rival the row that lacks "n" is still used, and its support is reported as 0.
  EXPECT_EQ(tier("bare", JointKind::REVOLUTE, {}, std::nullopt),
            R"({"tier":"class_token","support":0,"actuated_frac":0.1})");
  // No row names "slide", so both token tiers miss and the walk reaches the class row for arm and
  // prismatic. The revolute query below finds no such class row and goes one tier further, to the
  // kind.
  EXPECT_EQ(tier("slide", JointKind::PRISMATIC), R"({"tier":"class","support":40,"limits":[0.0,0.2]})");
  EXPECT_EQ(tier("slide", JointKind::REVOLUTE),
            R"({"tier":"kind","support":500,"limits":[-1.5,1.5],"actuated_frac":0.95})");
  EXPECT_EQ(tier("slide", JointKind::CONTINUOUS), "none");
  EXPECT_EQ(tier("slide", JointKind::FIXED), "none");
  // The token row for "bad" has a lower bound but no upper one. The walk does not skip such a row
  // for a more generic tier; it throws, and the caller has to deal with it.
  EXPECT_THROW(tier("bad", JointKind::REVOLUTE), std::invalid_argument);
  const Json empty = Json::object();
  // A table that is passed in is used even when it is empty; the lookup does not fall back to
  // another one.
  EXPECT_FALSE(suggest_motion("arm", "shoulder", JointKind::REVOLUTE, &empty));
}

// The default source is one whose ranges and intent the pass may overwrite, so a test names
// another source only when the source matters.
JointPrediction joint(const std::string& child, JointKind kind, const std::string& source = "geometric") {
  return kinemora::testing::joint("base", child, kind).source(source);
}

// The table has just the "token" and "kind" tiers, so a joint gets either a named row or the weak
// generic one. Elbow is the joint that matches no token and falls to the kind.
TEST(MotionPriorPass, FillsLimitsAndIntentUnlessAuthoritative) {
  const Json t = Json::parse(R"({
    "token": {
      "shoulder\trevolute": {"n": 30, "limits": {"revolute": {"lower": -2.0, "upper": 2.0}}, "actuated_frac": 0.9},
      "slide\tprismatic": {"n": 30, "limits": {"prismatic": {"lower": 0.0, "upper": 0.2}}},
      "wheel\tcontinuous": {"n": 30, "limits": {"continuous": {"lower": -1.0, "upper": 1.0}}, "actuated_frac": 0.15}},
    "kind": {"revolute": {"n": 500, "limits": {"revolute": {"lower": -1.5, "upper": 1.5}}, "actuated_frac": 0.95}}})");
  // The set-up and the checks below address these joints by position, and the report lists its
  // events in the same order, so new cases belong at the end.
  std::vector<JointPrediction> joints = {
      joint("shoulder", JointKind::REVOLUTE),
      joint("shoulder_b", JointKind::REVOLUTE),
      joint("shoulder_c", JointKind::REVOLUTE, "vlm:assist"),
      joint("shoulder_d", JointKind::REVOLUTE),
      joint("slide", JointKind::PRISMATIC),
      joint("slide_b", JointKind::PRISMATIC),
      joint("wheel", JointKind::CONTINUOUS),
      joint("elbow", JointKind::REVOLUTE),
      joint("shoulder_mimic", JointKind::REVOLUTE),
      joint("shoulder_fixed", JointKind::FIXED),
  };
  joints[0].limits = L{-0.3, 0.3};  // a real range from a producer that is not authoritative: replaced
  joints[1].limits = L{-0.3, 0.3};
  // This source marks the range as the work of an earlier run, which is what protects it; joint 0
  // has the same range without the mark and loses it.
  joints[1].limits_source = "corpus:motion(token)";
  joints[2].limits = L{-kPi, kPi};
  // The source alone is enough to protect the limits: this joint has no range, and none is filled
  // in.
  joints[3].limits_source = "human:review";
  joints[3].actuated = false;
  joints[5].limits = L{0.0, 0.05};
  joints[8].mimic = std::pair{std::string("shoulder"), 1.0};
  const Json report = apply_motion_priors({}, joints, {.robot_class = "Robotic Arm", .priors = &t});

  EXPECT_EQ(joints[0].limits, (L{-2.0, 2.0}));
  EXPECT_EQ(joints[0].limits_source, "corpus:motion(token)");
  EXPECT_EQ(joints[0].actuated, true);
  EXPECT_EQ(joints[1].limits, (L{-0.3, 0.3}));  // filled before: stays
  EXPECT_EQ(joints[1].actuated, true);
  EXPECT_EQ(joints[2].limits, (L{-kPi, kPi}));  // the vision model's joint
  // Here the intent is still unset, an empty optional. Joint 3 below differs, as it holds a value
  // and that value is false.
  EXPECT_FALSE(joints[2].actuated);
  EXPECT_FALSE(joints[3].limits);
  EXPECT_EQ(joints[3].actuated, false);  // an intent already set stays
  EXPECT_EQ(joints[4].limits, (L{0.0, 0.2}));
  EXPECT_EQ(joints[5].limits, (L{0.0, 0.05}));  // a prismatic range stays
  EXPECT_FALSE(joints[6].limits);               // never on a continuous joint
  EXPECT_EQ(joints[6].actuated, false);         // 0.15 is decisive
  EXPECT_EQ(joints[7].limits, (L{-1.5, 1.5}));
  // A range from the kind tier gets its own source name, so that a later run can tell it from a
  // token range and replace it.
  EXPECT_EQ(joints[7].limits_source, "corpus:motion-weak");
  EXPECT_EQ(joints[7].actuated, true);
  EXPECT_FALSE(joints[8].limits);
  EXPECT_FALSE(joints[9].limits);
  // Joints 0 and 4. Elbow's range counts under "weak_filled" and not here.
  EXPECT_EQ(report["limits_filled"], 2);
  // Joints 0, 1, 6 and 7. The slide row has no fraction, joint 3 was already set, and the mimic,
  // fixed and vision-model joints are left alone.
  EXPECT_EQ(report["intent_filled"], 4);
  EXPECT_EQ(report["weak_filled"], 1);
  EXPECT_EQ(report["robot_class"], "arm");
  EXPECT_EQ(report["events"][0].dump(), R"({"child":"shoulder","set":"limits","tier":"token","limits":[-2.0,2.0]})");
  EXPECT_EQ(report["events"][1].dump(), R"({"child":"shoulder","set":"actuated","value":true,"frac":0.9})");

  // A second run refills only the weak revolute range.
  const Json again = apply_motion_priors({}, joints, {.robot_class = "arm", .priors = &t});
  // Joints 0 and 4 now carry the token source, so their ranges count as filled, and the four
  // intents are set. Running the pass twice is therefore stable.
  EXPECT_EQ(again["limits_filled"], 0);
  EXPECT_EQ(again["weak_filled"], 1);
  EXPECT_EQ(again["intent_filled"], 0);
}

// The B-rep classifier measures prismatic stroke and writes the full-turn
// placeholder on its hinges: the stroke stays, the placeholder is replaced.
TEST(MotionPriorPass, BRepStrokeStaysAndItsHingePlaceholderIsReplaced) {
  const Json t = Json::parse(R"({"kind": {
    "revolute": {"n": 50, "limits": {"revolute": {"lower": -1.5, "upper": 1.5}}},
    "prismatic": {"n": 50, "limits": {"prismatic": {"lower": 0.0, "upper": 0.2}}}}})");
  std::vector<JointPrediction> joints = {joint("ram", JointKind::PRISMATIC, "brep:prismatic-walls"),
                                         joint("pin", JointKind::REVOLUTE, "brep:coaxial-pair")};
  joints[0].limits = L{-0.04, 0.04};
  // Written to five decimals, so it is not exactly pi, yet it still gives way to the weak range.
  joints[1].limits = L{-3.14159, 3.14159};
  apply_motion_priors({}, joints, {.robot_class = "other", .priors = &t});
  EXPECT_EQ(joints[0].limits, (L{-0.04, 0.04}));
  EXPECT_FALSE(joints[0].limits_source);
  EXPECT_EQ(joints[1].limits, (L{-1.5, 1.5}));
  EXPECT_EQ(joints[1].limits_source, "corpus:motion-weak");
}

// A joint's zero is the pose it was drawn in: a table range beside zero
// (learned on robots whose crank sits at -1.5 rad) would start the robot
// outside its limits, so the joint keeps its own range.
TEST(MotionPriorPass, ARangeThatLeavesOutTheRestPoseIsNotTaken) {
  const Json t = Json::parse(R"({"token": {
    "crank\trevolute": {"n": 30, "limits": {"revolute": {"lower": -2.44, "upper": -0.61}}},
    "lever\trevolute": {"n": 30, "limits": {"revolute": {"lower": 0.0, "upper": 1.2}}}}})");
  std::vector<JointPrediction> joints = {joint("crank", JointKind::REVOLUTE), joint("lever", JointKind::REVOLUTE)};
  // The crank's source does not protect this range, so it survives only because the row, -2.44 to
  // -0.61, leaves out zero. This table has no kind tier to offer instead.
  joints[0].limits = L{-0.65, 0.26};
  const Json report = apply_motion_priors({}, joints, {.robot_class = "other", .priors = &t});
  EXPECT_EQ(joints[0].limits, (L{-0.65, 0.26}));
  EXPECT_FALSE(joints[0].limits_source);
  EXPECT_EQ(joints[1].limits, (L{0.0, 1.2}));  // zero at one end is inside
  EXPECT_EQ(report["limits_filled"], 1);
}

TEST(MotionPriorPass, DecisiveFractions) {
  // Both thresholds are inclusive: 0.85 and above means actuated, 0.15 and below means passive,
  // and anything between says nothing and leaves the intent unset.
  const std::vector<std::pair<double, std::optional<bool>>> cases = {
      {0.85, true}, {0.9, true}, {0.84, std::nullopt}, {0.15, false}, {0.0, false}, {0.16, std::nullopt}};
  for (const auto& [frac, want] : cases) {
    Json t = Json::object();
    // The row has no limits, so the fraction is all the pass can act on.
    t["kind"]["revolute"] = {{"n", 10}, {"actuated_frac", frac}};
    std::vector<JointPrediction> joints = {joint("link", JointKind::REVOLUTE)};
    const Json report = apply_motion_priors({}, joints, {.robot_class = "arm", .priors = &t});
    EXPECT_EQ(joints[0].actuated, want) << frac;
    // The test is whether an answer is expected, not what it is: a passive verdict, such as 0.15,
    // also counts as one fill.
    EXPECT_EQ(report["intent_filled"], want ? 1 : 0) << frac;
  }
}

TEST(MotionPriorPass, OffOrWithoutTableReportsTheClassUnchanged) {
  const Json empty = Json::object();
  const Json t = walk_table();
  std::vector<JointPrediction> joints = {joint("shoulder", JointKind::REVOLUTE)};
  // The class comes back as it was given, not as "arm", because a pass that does nothing does not
  // canonicalise it either. The text is compared whole, so key order matters.
  const char* want = R"({"limits_filled":0,"intent_filled":0,"weak_filled":0,"robot_class":"Robotic Arm","events":[]})";
  EXPECT_EQ(apply_motion_priors({}, joints, {.robot_class = "Robotic Arm", .enabled = false, .priors = &t}).dump(), want);
  EXPECT_EQ(apply_motion_priors({}, joints, {.robot_class = "Robotic Arm", .priors = &empty}).dump(), want);
  EXPECT_FALSE(joints[0].limits);

  // A malformed entry: the conversion's form warns and hands the joints back as they were.
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "joints");
  std::ofstream(dir / "joints" / "motion_priors.json") << walk_table().dump();
  testing::ScopedEnv data("KINEMORA_DATA_DIR", dir.path().string());
  clear_prior_caches();
  // Order matters: the first joint has a valid row and would be filled before the second one
  // throws. Getting both back unchanged shows that half-done work is dropped.
  std::vector<JointPrediction> bad = {joint("lift_shoulder", JointKind::REVOLUTE), joint("bad", JointKind::REVOLUTE)};
  ::testing::internal::CaptureStderr();
  const auto out = motion_prior_pass({}, bad, std::string("arm"), {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, bad);
  EXPECT_NE(err.find("motion priors were skipped"), std::string::npos) << err;
  // The table with the malformed row must not stay cached for later tests.
  clear_prior_caches();
}

}  // namespace
}  // namespace kinemora::priors
