// Role assignment, the degree-of-freedom check and cap, archetype application
// and the schema stage entry.
#include <gtest/gtest.h>

#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinemora/joints/limits.hpp"
#include "kinemora/schema/apply.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/schema/stage.hpp"

#include "support/joint_builder.hpp"

namespace kinemora::schema {
namespace {

// Limits, axis hint and actuation stay unset here, so a test that needs them sets them on the
// returned spec.
RoleSpec role(std::string name, std::vector<std::string> tokens, std::string type = "revolute") {
  RoleSpec r;
  r.role = std::move(name);
  r.tokens = std::move(tokens);
  r.type = std::move(type);
  return r;
}

// The parent is always "base". Confidence and source are parameters because the code under test
// decides by them whether a joint may be changed.
JointPrediction joint(std::string child, JointKind kind, double confidence = 1.0, std::string source = "geometric") {
  return kinemora::testing::joint("base", std::move(child), kind).confidence(confidence).source(std::move(source));
}

// Gives a joint's child part a measurable axis: one cylinder through the origin along z. The name
// has to equal the joint's child name for the two to be paired. The vertices are filled row by
// row, one point per row.
AssemblyPart part_with_cylinder(std::string name) {
  AssemblyPart p;
  p.mesh.name = std::move(name);
  p.mesh.vertices = Vertices(4, 3);
  p.mesh.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0.1;
  BRepFeatures brep;
  CylinderFeature c;
  c.axis_origin = {0.0, 0.0, 0.0};
  c.axis_dir = {0.0, 0.0, 1.0};
  c.radius = 0.01;
  c.area = 1.0;
  brep.cylinders.push_back(c);
  p.mesh.brep = brep;
  return p;
}

TEST(AssignRole, NameTokensPiecesAndStructuralFallback) {
  // List order matters, because the earliest role wins a tie. The bare name "wrist" scores one
  // token for wrist_roll, wrist_pitch and l_wrist alike, and wrist_roll is returned since it comes
  // first.
  const std::vector<RoleSpec> roles = {role("wrist_roll", {"wrist", "roll"}), role("wrist_pitch", {"wrist", "pitch"}),
                                       role("l_wrist", {"l", "wrist"}), role("side", {"left"}),
                                       role("upper", {"Wrist", "a_b"})};
  // Maps a part name to a role name, consulted only when no name token matches. The "wrist" entry
  // is there to lose against the name match.
  const std::map<std::string, std::string> structural = {{"part_7", "side"}, {"part_8", "nope"}, {"wrist", "side"}};
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"L-Wrist_Pitch2", "wrist_pitch"},  // 2 beats 1; l_wrist also 2 but later
      {"left_hip", "side"},              // a raw piece keeps the stop word
      {"Left Hip.001", std::nullopt},    // one piece "left hip.001": no match
      {"", std::nullopt},
      {"part_7", "side"},                // structural fallback
      {"part_8", std::nullopt},          // structural names an unknown role
      {"wrist", "wrist_roll"},           // a name match wins over the structural map
      {"a_b", std::nullopt},             // role tokens with '_' or capitals never match
  };
  for (const auto& [name, expected] : cases) {
    // A null result means no role, so it is turned into nullopt before the comparison and never
    // dereferenced.
    const RoleSpec* got = assign_role(name, roles, &structural);
    EXPECT_EQ(got ? std::optional<std::string>(got->role) : std::nullopt, expected) << name;
  }
  // With no roles to choose from, the structural entry for "wrist" cannot resolve either, so the
  // result is null.
  EXPECT_EQ(assign_role("wrist", {}, &structural), nullptr);
}

TEST(DofCheck, CountsAndIssues) {
  Archetype arch{.id = "arm"};
  // Both ends of a range are allowed values. The joints below give 5 revolute + 1 continuous + 1
  // prismatic + 1 spherical = 8 movable, one above 7. Fixed, planar and screw joints add nothing,
  // and the continuous joint does not count towards revolute, which stays one short of 6.
  arch.dof = {{"movable", {6, 7}}, {"revolute", {6, 6}}, {"prismatic", {0, 0}}, {"spherical", {0, 0}}};
  std::vector<JointPrediction> joints;
  for (int i = 0; i < 5; ++i) joints.push_back(joint("r" + std::to_string(i), JointKind::REVOLUTE));
  for (JointKind k : {JointKind::CONTINUOUS, JointKind::PRISMATIC, JointKind::SPHERICAL, JointKind::FIXED,
                      JointKind::PLANAR, JointKind::SCREW})
    joints.push_back(joint("x", k));
  const Json check = dof_check(arch, joints);
  // Comparing the dumped text pins the order of keys and issues as well as the values. The
  // spherical joint is counted but raises no issue of its own, although its range is {0, 0}.
  EXPECT_EQ(check.dump(), Json::parse(R"J({"counts": {"movable": 8, "revolute": 5, "continuous": 1, "prismatic": 1,
      "spherical": 1}, "issues": ["movable: found 8, expected at most 7 (1 may be spurious)",
      "revolute: found 5, expected at least 6 (1 may be missing)",
      "prismatic: found 1, expected at most 0 (1 may be spurious)"], "ok": false})J").dump());
  // An archetype without ranges has nothing to violate, so even an empty joint list is ok.
  EXPECT_TRUE(dof_check(Archetype{.id = "x"}, {}).at("ok").get<bool>());
}

TEST(DofCap, DemotesLeastConfidentUnprotectedSurplus) {
  Archetype arch{.id = "arm"};
  // Five revolute joints exceed the limit of 2, and the movable range of zero would ask for every
  // joint to be fixed. Only C and E may go: B is a human edit, and A and D are tied by mimic. C's
  // empty source gives it no protection.
  arch.dof = {{"revolute", {0, 2}}, {"movable", {0, 0}}};
  std::vector<JointPrediction> joints = {joint("A", JointKind::REVOLUTE, 0.7), joint("B", JointKind::REVOLUTE, 0.2, "human-edit"),
                                         joint("C", JointKind::REVOLUTE, 0.3, ""), joint("D", JointKind::REVOLUTE, 0.1),
                                         joint("E", JointKind::REVOLUTE, 0.3)};
  // D follows A. D has the lowest confidence of all, so without this link it would be the first
  // candidate for demotion.
  joints[3].mimic = std::pair{std::string("A"), 1.0};
  joints[0].axis = Triple{0, 0, 1};
  joints[0].limits = std::pair{-1.0, 1.0};
  Json report = Json::object();
  // The joints are edited in place. The returned names are in demotion order, lowest confidence
  // first.
  const auto demoted = cap_excess_dof(joints, arch, report);
  // Equal confidence: list order. A, D's leader, stays: fixing it would
  // freeze its follower while D still reads movable.
  EXPECT_EQ(demoted, (std::vector<std::string>{"C", "E"}));
  EXPECT_EQ(report["dof_capped"], Json(demoted));
  EXPECT_EQ(joints[2].kind, JointKind::FIXED);
  EXPECT_EQ(joints[2].source, "schema:arm(dof-cap)");
  // Demotion changes the kind and the source but keeps the confidence the joint came with.
  EXPECT_EQ(joints[2].confidence, 0.3);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_TRUE(joints[0].axis && joints[0].limits);
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[3].kind, JointKind::REVOLUTE);
  // Without ranges there is no surplus, and the report gets no dof_capped key at all rather than
  // an empty list.
  Json untouched = Json::object();
  EXPECT_TRUE(cap_excess_dof(joints, Archetype{.id = "x"}, untouched).empty());
  EXPECT_FALSE(untouched.contains("dof_capped"));
}

// A class whose dof ranges leave no room for the assembly's joints (a
// revolute gripper named as a sliding one) never fixes them all: the cap is
// declined and reported; a cap that leaves something movable still applies.
TEST(ApplyArchetype, CapThatWouldFixEveryJointIsDeclined) {
  Archetype slides{.id = "parallel_gripper", .dof = {{"revolute", {0, 0}}, {"prismatic", {1, 2}}},
                   .roles = {role("finger", {"finger"}, "prismatic")}};
  const std::vector<JointPrediction> hinges = {joint("finger_l", JointKind::REVOLUTE, 0.8),
                                               joint("finger_r", JointKind::REVOLUTE, 0.7)};
  // Both fingers match the prismatic role by name, yet they stay revolute: a role of another type
  // does not turn a hinge into a slide. Fixing both would leave nothing movable, so the list comes
  // back unchanged.
  auto [kept, report] = apply_archetype({}, hinges, slides);
  EXPECT_EQ(kept, hinges);
  EXPECT_FALSE(report.contains("dof_capped"));
  // The joints that would have been fixed are listed by rising confidence: finger_r at 0.7 before
  // finger_l at 0.8.
  EXPECT_EQ(report["dof_cap_declined"], Json::parse(R"(["finger_r", "finger_l"])"));
  EXPECT_FALSE(report["dof_check"]["ok"].get<bool>());  // the surplus is still shown

  std::vector<JointPrediction> mixed = hinges;
  // The jaw has the lowest confidence but is within the prismatic range of 1 to 2, so it is not
  // surplus. It remains movable once both fingers are fixed, which is what lets the cap go ahead.
  mixed.push_back(joint("jaw", JointKind::PRISMATIC, 0.6));
  auto [capped, capped_report] = apply_archetype({}, mixed, slides);
  EXPECT_EQ(capped[0].kind, JointKind::FIXED);
  EXPECT_EQ(capped[2].kind, JointKind::PRISMATIC);
  EXPECT_EQ(capped_report["dof_capped"], Json::parse(R"(["finger_r", "finger_l"])"));
  EXPECT_FALSE(capped_report.contains("dof_cap_declined"));
}

TEST(ApplyArchetype, PromotesProposesRefinesAndFills) {
  Archetype arch{.id = "arm"};
  RoleSpec shoulder = role("shoulder", {"shoulder"});
  shoulder.limits = std::pair{-1.5, 1.5};
  shoulder.actuated = true;
  RoleSpec wheel = role("wheel", {"wheel"}, "continuous");
  wheel.axis_hint = "lateral";
  RoleSpec slide = role("slide", {"slide"}, "prismatic");
  RoleSpec elbow = role("elbow", {"elbow"});
  elbow.limits = std::pair{-2.0, 2.0};
  elbow.actuated = false;
  arch.roles = {shoulder, wheel, slide, elbow};

  // Each entry takes a different path: promotion with a measured axis, proposal from the layout,
  // refinement of the type, filling of limits and actuation, a human or "brep:" source that holds
  // back changes, and a name that matches no role.
  std::vector<JointPrediction> joints = {
      joint("shoulder_link", JointKind::FIXED, 0.5, "geometric:fixed-default"),
      joint("wheel_left", JointKind::FIXED, 0.55),
      joint("wheel_right", JointKind::REVOLUTE, 0.9, "geom:wheel"),
      joint("slide_part", JointKind::FIXED, 0.6),
      joint("elbow_a", JointKind::REVOLUTE, 0.9, "brep:coaxial"),
      joint("elbow_b", JointKind::REVOLUTE, 0.9, "human"),
      joint("elbow_c", JointKind::FIXED, 0.3, "brep:rigid"),
      joint("nobody", JointKind::FIXED, 0.1),
  };
  // A full turn of plus or minus pi counts as a placeholder, not a measured range, so the role's
  // limits may replace it.
  joints[4].limits = std::pair{-std::numbers::pi, std::numbers::pi};
  const std::vector<JointPrediction> before = joints;
  // wheel_left has no part here, so no axis can be measured and the lateral hint has to supply
  // one. elbow_c does have a cylinder, which shows that its source alone keeps it fixed.
  const std::vector<AssemblyPart> parts = {part_with_cylinder("shoulder_link"), part_with_cylinder("slide_part"),
                                           part_with_cylinder("elbow_c")};
  StructuralLayout layout;
  layout.lateral = Triple{1, 0, 0};
  // The lambda captures layout by reference, so layout has to outlive the apply_archetype call.
  const ApplyOptions with_layout{.layout = [&](const auto&, const auto&, const auto&) { return layout; }};

  auto [out, report] = apply_archetype(parts, joints, arch, with_layout);
  EXPECT_EQ(joints, before);  // the caller's list is not touched

  EXPECT_EQ(out[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(out[0].confidence, 0.7);
  EXPECT_EQ(out[0].limits, (std::pair{-1.5, 1.5}));
  EXPECT_EQ(out[0].actuated, true);
  EXPECT_EQ(out[0].source, "schema:arm(shoulder)");
  ASSERT_TRUE(out[0].axis);
  // The absolute value accepts either direction along z, since the sign of a cylinder's axis is
  // arbitrary.
  EXPECT_NEAR(std::abs((*out[0].axis)[2]), 1.0, 1e-9);

  EXPECT_EQ(out[1].kind, JointKind::CONTINUOUS);  // proposed on the body frame
  EXPECT_EQ(out[1].axis, (Triple{1, 0, 0}));
  // An axis taken from the layout earns less confidence than the 0.7 of a joint promoted on a
  // measured axis.
  EXPECT_EQ(out[1].confidence, 0.45);
  EXPECT_FALSE(out[1].limits);
  EXPECT_EQ(out[1].source, "schema:arm(wheel)/prior-axis");

  EXPECT_EQ(out[2].kind, JointKind::CONTINUOUS);  // refined
  EXPECT_EQ(out[2].source, "schema:arm(wheel)");

  EXPECT_EQ(out[3].kind, JointKind::PRISMATIC);  // a slide without role limits keeps none
  EXPECT_FALSE(out[3].limits);

  EXPECT_EQ(out[4].limits, (std::pair{-2.0, 2.0}));  // placeholder replaced
  EXPECT_EQ(out[4].actuated, false);
  EXPECT_EQ(out[5].limits, std::nullopt);  // authoritative limits untouched
  EXPECT_EQ(out[5].actuated, false);       // but the intent is filled
  EXPECT_EQ(out[6].kind, JointKind::FIXED);  // "brep:" decided the type
  // Low confidence alone changes nothing: without a matching role the joint passes through as it
  // was.
  EXPECT_EQ(out[7], before[7]);

  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"archetype", "promoted", "proposed", "refined", "limits_filled",
                                            "actuated_set", "role_assignments", "role_source", "events",
                                            "dof_check"}));
  // The two promotions are shoulder_link and slide_part. wheel_left is counted under proposed
  // instead.
  EXPECT_EQ(report["promoted"], 2);
  EXPECT_EQ(report["proposed"], 1);
  EXPECT_EQ(report["refined"], 1);
  // Only elbow_a counts here and only elbow_a and elbow_b count under actuated_set. The values
  // shoulder_link received as part of its promotion are in neither number.
  EXPECT_EQ(report["limits_filled"], 1);
  EXPECT_EQ(report["actuated_set"], 2);
  EXPECT_EQ(report["role_source"], "name");
  EXPECT_EQ(report["role_assignments"].size(), 7u);
  EXPECT_EQ(report["events"][1], Json::parse(R"({"child": "wheel_left", "action": "propose", "role": "wheel",
      "to": "continuous", "axis_from": "prior"})"));
}

TEST(ApplyArchetype, ConfidenceThresholdAndSwitches) {
  Archetype arch{.id = "arm", .dof = {{"revolute", {0, 1}}}, .roles = {role("elbow", {"elbow"})}};
  const std::vector<AssemblyPart> parts = {part_with_cylinder("elbow_1"), part_with_cylinder("elbow_2")};
  // The threshold is inclusive: a fixed joint at 0.6 is still promoted, one at 0.61 is trusted as
  // fixed. Promoting both would give two revolute joints against a maximum of one and bring in the
  // cap.
  const std::vector<JointPrediction> joints = {joint("elbow_1", JointKind::FIXED, 0.6),
                                               joint("elbow_2", JointKind::FIXED, 0.61)};
  auto [out, report] = apply_archetype(parts, joints, arch);
  EXPECT_EQ(out[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(out[0].limits, joints::kRevolutePlaceholder);
  EXPECT_EQ(out[1].kind, JointKind::FIXED);
  EXPECT_FALSE(report.contains("dof_capped"));

  // When switched off, the joints come back unchanged, but the report still carries its counters
  // at zero.
  auto [same, off] = apply_archetype(parts, joints, arch, {.enabled = false});
  EXPECT_EQ(same, joints);
  EXPECT_EQ(off["promoted"], 0);

  // A failing layout provider counts as no layout.
  const ApplyOptions failing{.layout = [](const auto&, const auto&, const auto&) -> StructuralLayout {
    throw std::runtime_error("no mirror");
  }};
  // With no parts and no layout there is no source for an axis, so the joint stays fixed although
  // 0.5 is under the threshold. The provider's exception does not reach the caller.
  auto [again, r2] = apply_archetype({}, {joint("elbow_1", JointKind::FIXED, 0.5)}, arch, failing);
  EXPECT_EQ(again[0].kind, JointKind::FIXED);
  EXPECT_EQ(r2["role_source"], "name");
}

TEST(ApplySchema, BlankDisabledUnmatchedAndApplied) {
  // Empties the archetype cache first, so the result does not depend on what earlier tests loaded.
  cache_clear_archetypes();
  const std::vector<JointPrediction> joints = {joint("shoulder_link", JointKind::REVOLUTE, 0.9)};
  const Json initial = Json::parse(R"({"matched": null, "score": 0.0, "tier": null, "candidates": []})");
  // Missing text, whitespace and text made only of symbols all leave nothing to match, and give
  // the same initial report.
  for (const std::optional<std::string>& text : {std::optional<std::string>{}, std::optional<std::string>{" \t"},
                                                 std::optional<std::string>{"\u00a7\u00a7"}}) {
    auto [out, report] = apply_schema({}, joints, text);
    EXPECT_EQ(out, joints);
    EXPECT_EQ(report, initial);
  }
  // The text would match, so the unchanged report comes from the false flag alone.
  EXPECT_EQ(apply_schema({}, joints, "robot arm", false).second, initial);

  auto [out, report] = apply_schema({}, joints, "robot arm");
  EXPECT_EQ(report["matched"], "serial_arm_6dof");
  EXPECT_EQ(report["score"], 1.0);
  EXPECT_EQ(report["confident"], true);
  EXPECT_EQ(report["candidates"][0]["id"], "serial_arm_6dof");
  ASSERT_TRUE(report.contains("applied"));
  EXPECT_EQ(report["applied"]["role_assignments"]["shoulder_link"], "shoulder_pan");
  EXPECT_TRUE(out[0].limits);  // the role's range replaced the missing limits
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  // A match adds confident and applied after the four initial keys; an unmatched report has
  // neither.
  EXPECT_EQ(keys, (std::vector<std::string>{"matched", "score", "tier", "candidates", "confident", "applied"}));
}

}  // namespace
}  // namespace kinemora::schema
