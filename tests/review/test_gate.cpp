/*
 * Feeds hand-built predictions to gate_joints and checks how it divides them into auto and review,
 * with which reasons and needs. Doubtful geometry or a failed physics check sends a joint to
 * review, while missing limits or intent become needs and leave the status alone. Confidence is
 * compared with a base cut-off, or with a calibrated one for the joint's source when a calibration
 * is passed. Expected texts and JSON are compared literally, so rewording a message or reordering
 * keys fails here.
 */
#include "kinemora/review/gate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/joint_builder.hpp"

namespace kinemora::review {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

const std::string kLowFixed = "low-confidence fixed default may hide a real joint";
const std::string kUncertain = "uncertain type/axis";

// The inner call is qualified because this helper has the same name. It yields a builder, which
// turns into a JointPrediction on return. A spherical joint is left without an axis.
JointPrediction joint(const std::string& child, JointKind kind, double confidence) {
  auto j = kinemora::testing::joint("base", child, kind).confidence(confidence);
  if (kind != JointKind::SPHERICAL) j.axis_if_moving({0.0, 0.0, 1.0});
  return j;
}

// Takes the joint by value, so the change lands on a copy and a table entry can be written as one
// expression.
JointPrediction with(JointPrediction j, std::function<void(JointPrediction&)> change) {
  change(j);
  return j;
}

struct GateCase {
  const char* name;
  JointPrediction joint;
  std::string status;
  Strings reasons;
  Strings needs;
};

TEST(Gate, SplitsJointsIntoAutoAndReviewWithTheirNeeds) {
  // Answers both questions the gate asks of a hinge or slide: human-tagged limits settle "limits"
  // and a set actuated settles "intent". The elbow case goes without and gets both needs.
  const auto human_limits = [](JointPrediction& j) {
    j.limits = std::pair{-1.0, 1.0};
    j.limits_source = "human:capture";
    j.actuated = true;
  };
  // Results are matched to joints by child name. A falsy passed such as 0 counts as a failure, a
  // missing one as a pass, and the reason of a passed result is dropped.
  const Json sim = Json::parse(R"({"available": true, "results": [
      {"child": "shaky", "passed": false, "reason": "instability: non-finite link state"},
      {"child": "stuck", "passed": 0, "reason": "no-motion: joint produces no child movement"},
      {"child": "silent", "passed": false},
      {"child": "fine", "passed": true, "reason": "ignored"},
      {"child": "unsure", "reason": "missing passed counts as passed"}]})");
  // The order of this table matters: the checks after the loop expect "just below" at index 1 and
  // the elbow as the third joint to look at.
  const GateCase cases[] = {
      {"at the threshold", with(joint("at", JointKind::REVOLUTE, 0.85), human_limits), "auto",
       {}, {}},
      {"just below", with(joint("below", JointKind::REVOLUTE, 0.8499), human_limits), "review",
       {kUncertain}, {}},
      {"uncertain fixed", joint("plate", JointKind::FIXED, 0.5), "review", {kLowFixed}, {}},
      {"confident fixed", joint("cover", JointKind::FIXED, 0.9), "auto", {}, {}},
      {"confident revolute without limits or intent", joint("elbow", JointKind::REVOLUTE, 0.95),
       "auto", {}, {"limits", "intent"}},
      {"prismatic with human limits and intent",
       with(joint("slide", JointKind::PRISMATIC, 0.9), human_limits), "auto", {}, {}},
      {"limits tag outside the prefixes outranks a human source",
       with(joint("knee", JointKind::REVOLUTE, 0.9),
            [](JointPrediction& j) {
              j.limits = std::pair{-1.0, 1.0};
              j.limits_source = "corpus:prior(hinge)";
              j.source = "human:review";
              // A known false answers the intent question as well as true does, so just the limits
              // remain to be asked for.
              j.actuated = false;
            }),
       "auto", {}, {"limits"}},
      {"limits borrowed from the corpus motion table still need the real ones",
       with(joint("wrist", JointKind::REVOLUTE, 0.9),
            [](JointPrediction& j) {
              j.limits = std::pair{-2.0, 2.0};
              // has_authoritative_limits accepts a "corpus:motion(" tag, yet the gate still asks
              // for limits here, so that function alone cannot decide this need.
              j.limits_source = "corpus:motion(elbow)";
              j.actuated = true;
            }),
       "auto", {}, {"limits"}},
      {"continuous needs intent only", joint("wheel", JointKind::CONTINUOUS, 0.9), "auto", {},
       {"intent"}},
      {"mimic follower needs nothing",
       with(joint("finger", JointKind::REVOLUTE, 0.9),
            [](JointPrediction& j) { j.mimic = std::pair{std::string("thumb"), 1.0}; }),
       "auto", {}, {}},
      {"spherical", joint("ball", JointKind::SPHERICAL, 0.3), "review", {kUncertain}, {}},
      {"planar", joint("table", JointKind::PLANAR, 0.9), "auto", {}, {}},
      {"screw", joint("lead", JointKind::SCREW, 0.9), "auto", {}, {}},
      {"uncertain and failed the screen", joint("shaky", JointKind::CONTINUOUS, 0.4), "review",
       {kUncertain, "sim: instability: non-finite link state"}, {"intent"}},
      {"confident but failed the screen (falsy passed)", joint("stuck", JointKind::FIXED, 0.99),
       "review", {"sim: no-motion: joint produces no child movement"}, {}},
      {"failed without a reason", joint("silent", JointKind::FIXED, 0.99), "review",
       {"sim: physics check failed"}, {}},
      {"passed screen", joint("fine", JointKind::FIXED, 0.99), "auto", {}, {}},
      {"no passed key", joint("unsure", JointKind::FIXED, 0.99), "auto", {}, {}},
  };
  std::vector<JointPrediction> joints;
  for (const auto& c : cases) joints.push_back(c.joint);
  const auto before = joints;
  const GateSummary summary = gate_joints(joints, kAutoAcceptThreshold, sim);
  EXPECT_EQ(joints, before);
  ASSERT_EQ(summary.decisions.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Decisions come back in input order, one per joint, which is what lets index i pair a case
    // with its decision.
    const auto& d = summary.decisions[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.child, c.joint.child);
    EXPECT_EQ(d.kind, to_string(c.joint.kind));
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.reasons, c.reasons);
    EXPECT_EQ(d.needs_input, c.needs);
    ASSERT_EQ(d.suggested_actions.size(), c.needs.size());
    for (std::size_t k = 0; k < c.needs.size(); ++k) {
      EXPECT_EQ(d.suggested_actions[k]["need"], c.needs[k]);
    }
  }
  EXPECT_EQ(summary.num_auto(), 12);
  EXPECT_EQ(summary.num_review(), 6);
  // These are elbow, knee, wrist, wheel and shaky. Status plays no part: shaky is in review, the
  // other four are auto.
  EXPECT_EQ(summary.num_need_input(), 5);
  EXPECT_EQ(summary.summary(),
            "12/18 joint(s) auto-accepted (>= 0.85 conf); 6 need geometry review; "
            "5 need limits/intent");
  // Review or needing input, in decision order, not copies.
  const auto to_look_at = summary.review_decisions();
  // 6 in review plus 5 with needs, less shaky, which is in both groups, gives 10.
  ASSERT_EQ(to_look_at.size(), 10u);
  // The entries point into summary.decisions, so they are usable only while that summary lives and
  // its vector is not reallocated.
  EXPECT_EQ(to_look_at[0], &summary.decisions[1]);
  EXPECT_EQ(to_look_at[2]->child, "elbow");  // auto, but needs limits and intent
}

TEST(Gate, CalibratedThresholdsPerSource) {
  const joints::Calibration prior = joints::prior_calibration();
  // Fixed joints have no limits or intent to ask for, so the cut-off alone decides the outcome.
  const auto sourced = [](const char* child, const char* source, double confidence) {
    JointPrediction j = joint(child, JointKind::FIXED, confidence);
    j.source = source;
    return j;
  };
  const std::vector<JointPrediction> joints = {
      sourced("a", "brep:coaxial-pair", 0.9),         // cut-off 0.97
      sourced("b", "brep:coaxial-pair", 0.97),        // equal: passes
      sourced("c", "geometric:fixed-default", 0.86),  // no reliability: 0.85
      sourced("d", "ml:tier1", 0.98),                 // capped at 0.99
  };
  const GateSummary summary = gate_joints(joints, kAutoAcceptThreshold, Json(), &prior);
  std::vector<std::string> statuses;
  for (const auto& d : summary.decisions) statuses.push_back(d.status);
  EXPECT_THAT(statuses, ElementsAre("review", "auto", "auto", "review"));
  // The summary names the base cut-off and every calibrated one that applied,
  // so a joint accepted at 0.86 never sits under a line saying ">= 0.99".
  EXPECT_DOUBLE_EQ(summary.threshold, 0.85);
  std::vector<double> cutoffs;
  for (const auto& d : summary.decisions) cutoffs.push_back(d.threshold);
  EXPECT_THAT(cutoffs, ElementsAre(::testing::DoubleNear(0.97, 1e-12), ::testing::DoubleNear(0.97, 1e-12), 0.85,
                                   0.99));
  // Joints a and b share the brep:coaxial-pair cut-off, yet it is listed once. The source of c was
  // judged at the base value and so is not listed.
  EXPECT_EQ(summary.summary(),
            "2/4 joint(s) auto-accepted (>= 0.85 conf; calibrated: brep:coaxial-pair >= 0.97, ml:tier1 >= 0.99); "
            "2 need geometry review; 0 need limits/intent");
  EXPECT_EQ(decision_text(summary.decisions[0]), "review: low-confidence fixed default may hide a real joint (conf 0.90 < 0.97)");
  EXPECT_EQ(decision_text(summary.decisions[2]), "auto: conf 0.86 >= 0.85");
  // With a base of 0.5 the calibrated cut-offs fall as well: a at 0.9 and d at 0.98 now pass,
  // having failed against 0.97 and 0.99.
  const GateSummary low = gate_joints(joints, 0.5, Json(), &prior);
  EXPECT_DOUBLE_EQ(low.threshold, 0.5);
  EXPECT_EQ(low.num_auto(), 4);
}

TEST(Gate, RigidGuessOnACylinderGoesToReviewWhateverItsConfidence) {
  JointPrediction pin = joint("pin", JointKind::FIXED, 0.88);
  pin.source = "brep:rigid-on-cylinder";
  JointPrediction plate = joint("plate", JointKind::FIXED, 0.88);
  // Kind and confidence match the pin's, and 0.88 clears the 0.85 cut-off, so the source tag
  // accounts for the different status.
  plate.source = "brep:rigid-contact";
  const GateSummary summary = gate_joints({pin, plate});
  EXPECT_EQ(summary.decisions[0].status, "review");
  EXPECT_EQ(summary.decisions[0].reasons,
            std::vector<std::string>{"guessed rigid, but the parts meet on a pin or shaft - check whether it turns"});
  EXPECT_EQ(summary.decisions[1].status, "auto");
}

TEST(Gate, SummaryOfNothingAndThresholdFormatting) {
  const GateSummary empty = gate_joints({});
  EXPECT_EQ(empty.summary(),
            "0/0 joint(s) auto-accepted (>= 0.85 conf); 0 need geometry review; "
            "0 need limits/intent");
  EXPECT_EQ(dump_json(empty.to_dict(), JsonStyle::Compact),
            R"({"threshold":0.85,"num_auto":0,"num_review":0,"num_need_input":0,"decisions":[]})");
  // The threshold is printed with up to six significant digits and no trailing zeros, so
  // 0.123456789 becomes 0.123457 and 0.00001 switches to exponent form.
  for (const auto& [threshold, text] :
       {std::pair{1.0, "(>= 1 conf)"}, std::pair{0.9, "(>= 0.9 conf)"},
        std::pair{0.123456789, "(>= 0.123457 conf)"}, std::pair{0.00001, "(>= 1e-05 conf)"}}) {
    EXPECT_THAT(GateSummary{.threshold = threshold}.summary(), ::testing::HasSubstr(text));
  }
}

TEST(Gate, JsonFormsRoundOnlyTheDecisionConfidence) {
  const GateSummary summary = gate_joints({joint("elbow", JointKind::REVOLUTE, 0.87654)}, 0.123456);
  EXPECT_EQ(summary.decisions[0].confidence, 0.87654);
  const Json form = summary.to_dict();
  EXPECT_EQ(form["threshold"], 0.123456);
  // Inside a decision both numbers are cut to four decimals: 0.87654 becomes 0.8765 and the
  // threshold 0.123456 becomes 0.1235, while the summary's own threshold keeps its digits. The j
  // delimiter is needed because the label text holds a closing parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(dump_json(form["decisions"][0], JsonStyle::Compact),
            R"j({"parent":"base","child":"elbow","kind":"revolute","source":"default","confidence":0.8765,)j"
            R"j("threshold":0.1235,)j"
            R"j("status":"auto","reasons":[],"needs_input":["limits","intent"],)j"
            R"j("suggested_actions":[{"need":"limits","action":"capture_limits",)j"
            R"j("label":"Capture real limits from a second pose or motion record",)j"
            R"j("methods":["two_pose","motion_capture"],)j"
            R"j("rationale":"Measured travel is exact and offline — preferred over a guess."},)j"
            R"j({"need":"intent","action":"set_intent",)j"
            R"j("label":"Mark this joint actuated (motorized) or passive (free)",)j"
            R"j("methods":["toggle"]}]})j");
}

TEST(Gate, PhysicsReportShapes) {
  // Two results for one child: the later one wins, and its null passed counts as a failure.
  const Json failing = Json::parse(R"([{"child": "a", "passed": false, "reason": "first"},
                                       {"child": "a", "passed": null, "reason": "second"}])");
  EXPECT_THAT(sim_reasons(Json{{"available", true}, {"results", failing}}),
              ElementsAre(std::pair{std::string("a"), std::string("second")}));
  // An unavailable report yields no reasons even when its results list failures. A missing
  // "available" key is treated the same way below.
  for (const Json& available : {Json(false), Json(nullptr), Json(0)}) {
    EXPECT_THAT(sim_reasons(Json{{"available", available}, {"results", failing}}), IsEmpty());
  }
  EXPECT_THAT(sim_reasons(Json{{"results", failing}}), IsEmpty());
  EXPECT_THAT(sim_reasons(Json::object()), IsEmpty());
  EXPECT_THAT(sim_reasons(Json{{"available", true}}), IsEmpty());
  // A result that names no child cannot be matched to a joint; the gate throws instead of dropping
  // the failed check.
  const Json no_child = Json::parse(R"({"available": true, "results": [{"passed": false}]})");
  EXPECT_THROW(gate_joints({joint("a", JointKind::FIXED, 1.0)}, 0.85, no_child),
               std::invalid_argument);
}

TEST(Gate, AuthoritativeLimitsByProvenancePrefix) {
  struct Case {
    std::optional<std::string> limits_source;
    std::string source;
    bool has_limits;
    bool expected;
  };
  // The accepted corpus prefix reaches past the word "motion": "corpus:motion(arm)" passes and
  // "corpus:motion-weak" does not.
  const Case cases[] = {
      {std::nullopt, "human:review", true, true},
      {"", "library:bolt", true, true},  // an empty limits tag falls back to the source
      {"multipose", "brep:x", true, true},
      {"vlm:arm", "brep:x", true, true},
      {"corpus:motion(arm)", "brep:x", true, true},
      {"corpus:motion-weak", "brep:x", true, false},
      {"sim:self-collision-sweep", "brep:x", true, true},
      {"sw:mate-revolute", "brep:x", true, true},
      {"onshape:mate-slider", "brep:x", true, true},
      {"solidworks:mate-hinge", "brep:x", true, true},
      {"Human", "brep:x", true, false},  // case-sensitive
      {"human:review", "human:review", false, false},  // no limits at all
      {std::nullopt, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits_source.value_or("<absent>") + " / " + c.source);
    JointPrediction j = joint("x", JointKind::REVOLUTE, 1.0);
    j.limits_source = c.limits_source;
    j.source = c.source;
    // Without a range the answer is false whatever the tags say, as the case with two human tags
    // shows.
    if (c.has_limits) j.limits = std::pair{-1.0, 1.0};
    EXPECT_EQ(has_authoritative_limits(j), c.expected);
  }
}

}  // namespace
}  // namespace kinemora::review
