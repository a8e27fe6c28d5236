// The guided review plan: steps from the gate decisions in queue order,
// suggestions from the archetype schema and the physics screen, the
// accept-all set and the degrees-of-freedom headline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/review/wizard.hpp"
#include "support/review_fixtures.hpp"

namespace kinemora::review {
namespace {

JointReview row(const std::string& parent, const std::string& child, JointKind kind, double confidence) {
  JointPrediction j = testing::review_joint(parent, child, kind);
  j.confidence = confidence;
  return JointReview::from_prediction(j, {});
}

Json decision(const std::string& parent, const std::string& child, const std::string& status,
              Json needs = Json::array(), Json actions = Json()) {
  Json d = Json::object();
  d["parent"] = parent;
  d["child"] = child;
  d["status"] = status;
  d["needs_input"] = std::move(needs);
  if (!actions.is_null()) d["suggested_actions"] = std::move(actions);
  return d;
}

// base -> shoulder (revolute, unsure, under review), shoulder -> elbow
// (revolute, sure, but its limits are owed), base -> plate (fixed, auto),
// elbow -> wrist (fixed, no decision).
ReviewDocument arm() {
  ReviewDocument d;
  d.robot_name = "arm";
  d.joints = {row("base", "shoulder", JointKind::REVOLUTE, 0.3), row("shoulder", "elbow", JointKind::REVOLUTE, 0.95),
              row("base", "plate", JointKind::FIXED, 0.99), row("elbow", "wrist", JointKind::FIXED, 0.9)};
  const Json capture = Json{{"need", "limits"}, {"action", "capture_limits"}, {"label", "Capture limits"}};
  d.gate_summary = Json{{"decisions", Json::array({decision("base", "shoulder", "review"),
                                                   decision("shoulder", "elbow", "auto", Json{"limits"},
                                                            Json::array({capture})),
                                                   decision("base", "plate", "auto")})}};
  return d;
}

std::optional<ArchetypeRoles> fake_library(const std::string& id) {
  if (id != "arm6") return std::nullopt;
  return ArchetypeRoles{"arm6", {{"shoulder_pan", "revolute", std::pair{-1.57, 1.57}}, {"wrist", "continuous", {}}}};
}

TEST(Wizard, StepsFollowTheQueueAndTheRestIsAcceptedInBulk) {
  const WizardPlan plan = build_wizard(arm(), Json(), Json(), Json(), fake_library);
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_FALSE(plan.empty());
  const WizardStep& first = plan.steps[0];
  EXPECT_EQ(first.order, 1);
  EXPECT_EQ(first.child, "shoulder");
  EXPECT_EQ(first.link, "shoulder");
  EXPECT_EQ(first.kind, "revolute");
  EXPECT_EQ(first.actions.size(), 2u);  // accept and skip only
  EXPECT_EQ(first.actions[0].dump(), R"j({"action":"accept","label":"Looks right — accept"})j");
  EXPECT_EQ(first.actions[1].dump(), R"j({"action":"skip","label":"Skip for now"})j");
  const WizardStep& second = plan.steps[1];
  EXPECT_EQ(second.order, 2);
  EXPECT_EQ(second.child, "elbow");
  EXPECT_EQ(second.needs_input, (std::vector<std::string>{"limits"}));
  ASSERT_EQ(second.actions.size(), 3u);
  EXPECT_EQ(second.actions[0].at("action"), "capture_limits");
  EXPECT_EQ(plan.auto_accept, (std::vector<std::string>{"plate"}));
  EXPECT_FALSE(plan.dof_check);
  const Json form = plan.to_dict();
  EXPECT_EQ(form.at("n_steps"), 2);
  EXPECT_TRUE(form.at("archetype").is_null());
  std::vector<std::string> keys;
  for (const auto& [k, v] : form.at("steps")[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"order", "parent", "child", "kind", "link", "priority", "why",
                                            "needs_input", "suggestions", "actions"}));

  // No decisions: no steps and nothing to accept.
  ReviewDocument bare = arm();
  bare.gate_summary = Json::object();
  const WizardPlan none = build_wizard(bare, Json(), Json(), Json(), fake_library);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.auto_accept.empty());
  EXPECT_EQ(none.to_dict().at("n_steps"), 0);
}

TEST(Wizard, SchemaRoleThenPhysicsSuggestion) {
  const Json schema = {{"matched", "arm6"},
                       {"applied",
                        {{"role_assignments", {{"shoulder", "shoulder_pan"}, {"elbow", "no_such_role"}}},
                         {"dof_check", {{"counts", {{"movable", 2}}}, {"issues", Json::array()}, {"ok", true}}}}}};
  const Json sim = {{"available", true},
                    {"results",
                     {{{"child", "shoulder"}, {"passed", false}, {"reason", "no-motion: stuck"}},
                      {{"child", "shoulder"}, {"passed", false}, {"reason", "self-collision: drives into base"}},
                      {{"child", "elbow"}, {"passed", false}},
                      {{"child", "plate"}, {"passed", false}, {"reason", "instability: non-finite link state"}}}}};
  const WizardPlan plan = build_wizard(arm(), schema, sim, Json{{"ok", false}}, fake_library);
  ASSERT_EQ(plan.steps.size(), 2u);  // a physics failure alone makes no step
  const auto& s = plan.steps[0].suggestions;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].dump(),
            R"j({"field":"type","value":"revolute","source":"schema:arm6(shoulder_pan)",)j"
            R"j("label":"Role 'shoulder_pan' is usually revolute","limits":[-1.57,1.57]})j");
  // The later failure of the same child decides.
  EXPECT_EQ(s[1].dump(), R"j({"field":"axis","value":"flip","source":"sim",)j"
                         R"j("label":"Axis routes through material — try flipping it, else fix the link"})j");
  EXPECT_TRUE(plan.steps[1].suggestions.empty());  // unknown role, failure without a reason
  EXPECT_EQ(plan.archetype, "arm6");
  EXPECT_EQ(plan.dof_check->dump(), R"j({"counts":{"movable":2},"issues":[],"ok":true})j");
  EXPECT_EQ(sim_suggestion("instability: non-finite link state")->at("value"), "fixed");
  EXPECT_FALSE(sim_suggestion(""));

  // Physics not available: no physics suggestion; matched but not applied:
  // no role suggestion, and the headline comes from the template report.
  Json off = sim;
  off["available"] = false;
  const WizardPlan quiet = build_wizard(arm(), Json{{"matched", "arm6"}}, off, Json{{"ok", true}}, fake_library);
  EXPECT_TRUE(quiet.steps[0].suggestions.empty());
  EXPECT_FALSE(quiet.archetype);
  EXPECT_EQ(quiet.dof_check->dump(), R"j({"counts":null,"issues":[],"ok":true})j");

  // An applied schema without a check gives none, even with a template report.
  const Json no_check = {{"matched", "arm6"}, {"applied", {{"role_assignments", Json::object()}}}};
  const WizardPlan headless = build_wizard(arm(), no_check, Json(), Json{{"ok", true}}, fake_library);
  EXPECT_FALSE(headless.dof_check);
  EXPECT_EQ(headless.archetype, "arm6");
}

// Without a lookup of its own, the wizard reads the shipped archetype library.
TEST(Wizard, RoleSuggestionFromTheArchetypeLibrary) {
  const Json schema = {{"matched", "serial_arm_6dof"},
                       {"applied", {{"role_assignments", {{"shoulder", "shoulder_pan"}}}}}};
  const WizardPlan plan = build_wizard(arm(), schema);
  ASSERT_EQ(plan.steps[0].suggestions.size(), 1u);
  EXPECT_EQ(plan.steps[0].suggestions[0].dump(),
            R"j({"field":"type","value":"revolute","source":"schema:serial_arm_6dof(shoulder_pan)",)j"
            R"j("label":"Role 'shoulder_pan' is usually revolute","limits":[-3.0543,3.0543]})j");
  EXPECT_FALSE(library_archetype("no_such_robot"));
}

TEST(Wizard, DuplicateDecisionsAndMalformedReports) {
  // The first decision of a pair decides its step.
  ReviewDocument d = arm();
  d.gate_summary["decisions"].push_back(decision("base", "shoulder", "auto"));
  const WizardPlan plan = build_wizard(d, Json(), Json(), Json(), fake_library);
  EXPECT_EQ(plan.steps[0].child, "shoulder");
  // A failing result must name its child.
  const Json sim = {{"available", true}, {"results", {{{"passed", false}, {"reason", "no-motion: x"}}}}};
  EXPECT_ANY_THROW(build_wizard(arm(), Json(), sim, Json(), fake_library));
}

TEST(Wizard, PriorityRoundedOnlyInTheJsonForm) {
  WizardStep s;
  s.priority = 0.123456;
  EXPECT_EQ(s.to_dict().at("priority"), 0.1235);
  EXPECT_EQ(s.priority, 0.123456);
}

}  // namespace
}  // namespace kinemora::review
