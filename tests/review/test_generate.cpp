/*
 * Checks how build_review turns predictions and assembly parts into a review document. Each
 * prediction becomes a row with flags, and the parts supply signatures and constituent names,
 * looked up by link name. The gate runs over the same predictions and its result is embedded as
 * gate_summary, so a row's doubt flag and its decision have to agree on the cut-off. The flags
 * themselves are first tested alone through flags_for.
 */
#include "kinemora/review/generate.hpp"

#include <algorithm>
#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kinemora/review/gate.hpp"

#include "support/joint_builder.hpp"

namespace kinemora::review {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// Unlike the gate tests' helper, this one takes the parent as well, since the rows under test form
// chains such as base, arm, tool.
JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind,
                      double confidence) {
  return kinemora::testing::joint(parent, child, kind).confidence(confidence).axis_if_moving({0.0, 0.0, 1.0});
}

TEST(Generate, FlagsSeparateMissingInputFromDoubtfulGeometry) {
  const auto known = [](JointPrediction j, std::optional<bool> actuated) {
    j.limits = std::pair{-1.0, 1.0};
    j.limits_source = "human:capture";
    j.actuated = actuated;
    return j;
  };
  struct Case {
    const char* name;
    JointPrediction joint;
    Strings flags;
  };
  // Limits and intent are both present here, so the flag these joints still get comes from the
  // limits_source tag alone.
  const auto borrowed = [](JointPrediction j) {
    j.limits = std::pair{-2.0, 2.0};
    j.limits_source = "corpus:motion(token)";
    j.actuated = true;
    return j;
  };
  // Flags are compared in order: placeholder-limits, then intent-unknown, then the doubt flag.
  // Doubt is called review-type on a fixed joint and low-confidence on the moving kinds, and it
  // starts strictly below the cut-off: 0.85 is clear, 0.849 is flagged.
  const Case cases[] = {
      {"confidence exactly at the cut-off", known(joint("a", "b", JointKind::REVOLUTE, 0.85), true), {}},
      {"confidence just below it", known(joint("a", "b", JointKind::REVOLUTE, 0.849), true),
       {"low-confidence"}},
      {"limits borrowed from the corpus motion table", borrowed(joint("a", "b", JointKind::REVOLUTE, 0.9)),
       {"placeholder-limits"}},
      {"uncertain fixed", joint("a", "b", JointKind::FIXED, 0.5), {"review-type"}},
      {"confident revolute without limits or intent", joint("a", "b", JointKind::REVOLUTE, 0.95),
       {"placeholder-limits", "intent-unknown"}},
      {"uncertain revolute without anything", joint("a", "b", JointKind::REVOLUTE, 0.2),
       {"placeholder-limits", "intent-unknown", "low-confidence"}},
      {"passive prismatic with human limits",
       known(joint("a", "b", JointKind::PRISMATIC, 0.3), false), {"low-confidence"}},
      {"continuous without limits", known(joint("a", "b", JointKind::CONTINUOUS, 0.9), true),
       {}},
      {"continuous with no limits at all",
       [] {
         // Intent is set but limits are not, and a continuous joint is then flagged for its
         // limits, although the gate's wheel case asks such a joint for intent alone.
         JointPrediction j = joint("a", "b", JointKind::CONTINUOUS, 0.9);
         j.actuated = true;
         return j;
       }(),
       {"placeholder-limits"}},
      {"spherical", joint("a", "b", JointKind::SPHERICAL, 0.5), {"low-confidence"}},
      {"planar", joint("a", "b", JointKind::PLANAR, 0.5), {"low-confidence"}},
      {"screw", joint("a", "b", JointKind::SCREW, 0.9), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flags_for(c.joint, kAutoAcceptThreshold), c.flags);
  }
}

// The vertex count exists to tell parts of one name apart: the signature function below puts the
// row count in its result, so the two tools read "tool#1" and "tool#2".
AssemblyPart part(const std::string& name, Strings merged_from, int vertices = 0) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.merged_from = std::move(merged_from);
  p.mesh.vertices = Vertices::Zero(vertices, 3);
  return p;
}

TEST(Generate, RowsCarryLinkIdentitiesAndConstituents) {
  const std::vector<AssemblyPart> parts = {
      part("base", {"base_cover", "base"}),  // already lists itself
      part("arm", {}),                       // its signature cannot be computed
      part("tool", {"old"}, 1),
      part("", {"nameless"}),
      part("tool", {"z_tip", "a_tip"}, 2),  // a later part of the same name wins
  };
  std::atomic<int> calls = 0;  // the parts are measured on several threads
  const SignatureFn signature = [&](const AssemblyPart& p) -> std::string {
    // Counted before the throw, so the arm's failed attempt is one of the four calls: base, arm,
    // tool and tool. The part with the empty name is not measured.
    ++calls;
    // A signature that throws must not abort the review: the arm's row ends up with no child_sig
    // but keeps its parts.
    if (p.mesh.name == "arm") throw std::runtime_error("degenerate mesh");
    return p.mesh.name + "#" + std::to_string(p.mesh.vertices.rows());
  };
  const std::vector<JointPrediction> joints = {
      joint("base", "arm", JointKind::REVOLUTE, 0.9),
      joint("arm", "tool", JointKind::FIXED, 0.9),
      joint("tool", "ghost", JointKind::FIXED, 0.9),  // ghost is no given part
  };
  const ReviewDocument doc =
      build_review("robot", "rec-7", "/in/robot.step", joints, Json(), nullptr, parts, signature);
  EXPECT_EQ(calls, 4);  // once per named part, not per row
  ASSERT_EQ(doc.joints.size(), 3u);
  // std::tie makes a tuple of references, so r0 to r2 name the rows inside doc and not copies.
  const auto& [r0, r1, r2] = std::tie(doc.joints[0], doc.joints[1], doc.joints[2]);
  EXPECT_EQ(r0.parent_sig, "base#0");
  EXPECT_EQ(r0.child_sig, std::nullopt);
  // Constituents are sorted and include the part's own name exactly once: "base" was already
  // listed and is not doubled, while "tool" is added to z_tip and a_tip.
  EXPECT_EQ(r0.parent_parts, (Strings{"base", "base_cover"}));
  EXPECT_EQ(r0.child_parts, (Strings{"arm"}));
  EXPECT_EQ(r1.child_sig, "tool#2");
  EXPECT_EQ(r1.child_parts, (Strings{"a_tip", "tool", "z_tip"}));
  EXPECT_EQ(r2.parent_sig, "tool#2");
  EXPECT_EQ(r2.child_sig, std::nullopt);
  // A link with no matching part gets no list at all, which differs from the arm's list holding
  // just its own name.
  EXPECT_EQ(r2.child_parts, std::nullopt);
  EXPECT_EQ(r0.flags, (Strings{"placeholder-limits", "intent-unknown"}));

  // Without a signature function the constituents are still recorded.
  const ReviewDocument unsigned_doc =
      build_review("robot", "rec-7", "/in/robot.step", joints, Json(), nullptr, parts);
  EXPECT_EQ(unsigned_doc.joints[0].parent_sig, std::nullopt);
  EXPECT_EQ(unsigned_doc.joints[0].parent_parts, (Strings{"base", "base_cover"}));

  // No parts: no identities at all.
  const ReviewDocument bare =
      build_review("robot", "rec-7", "/in/robot.step", joints, Json(), nullptr, {}, signature);
  for (const auto& row : bare.joints) {
    EXPECT_EQ(row.parent_sig, std::nullopt);
    EXPECT_EQ(row.child_sig, std::nullopt);
    EXPECT_EQ(row.parent_parts, std::nullopt);
    EXPECT_EQ(row.child_parts, std::nullopt);
  }
}

TEST(Generate, DocumentEmbedsTheGateOverTheSameJoints) {
  const joints::Calibration prior = joints::prior_calibration();
  std::vector<JointPrediction> joints = {joint("base", "arm", JointKind::REVOLUTE, 0.9),
                                         joint("arm", "tip", JointKind::FIXED, 0.5)};
  // This source raises the cut-off to 0.97, so the arm's 0.9 is in doubt here though it would
  // clear the base 0.85.
  joints[0].source = "brep:coaxial-pair";
  joints[0].mimic = std::pair{std::string("x"), 1.0};
  const auto before = joints;
  const Json sim = Json::parse(R"({"available": true, "results": [
      {"child": "tip", "passed": false, "reason": "self-collision: x"}]})");
  const ReviewDocument doc = build_review("robot", "rec-7", "/in/robot.step", joints, sim, &prior);
  EXPECT_EQ(joints, before);
  EXPECT_EQ(doc.robot_name, "robot");
  EXPECT_EQ(doc.record_id, "rec-7");
  EXPECT_EQ(doc.source_input, "/in/robot.step");
  EXPECT_EQ(doc.schema_version, kSchemaVersion);
  EXPECT_EQ(doc.flag_legend, flag_legend());
  // The gate sees the predictions themselves (the mimic coupling the rows drop).
  EXPECT_EQ(doc.gate_summary, gate_joints(joints, kAutoAcceptThreshold, sim, &prior).to_dict());
  // The arm is a revolute joint without limits or intent, but as a mimic follower it needs
  // neither, and the fixed tip has no needs. Gating the joints without the coupling would give 1.
  EXPECT_EQ(doc.gate_summary["num_need_input"], 0);
  EXPECT_EQ(doc.gate_summary["decisions"][0]["reasons"], Json::array({"uncertain type/axis"}));
  EXPECT_EQ(doc.gate_summary["decisions"][1]["reasons"],
            Json::array({"low-confidence fixed default may hide a real joint",
                         "sim: self-collision: x"}));

  // Each row's doubt flag reads the cut-off its decision was judged at: the
  // calibrated source's 0.9 is below its raised cut-off.
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const Json& d = doc.gate_summary["decisions"][i];
    const bool below = d["confidence"].get<double>() < d["threshold"].get<double>();
    const auto& f = doc.joints[i].flags;
    // Either name counts as doubt, because the arm is a moving joint and the tip a fixed one.
    const bool flagged = std::find(f.begin(), f.end(), "low-confidence") != f.end() ||
                         std::find(f.begin(), f.end(), "review-type") != f.end();
    EXPECT_EQ(flagged, below) << i;
  }
  EXPECT_EQ(doc.gate_summary["decisions"][0]["status"], "review");
  EXPECT_THAT(doc.joints[0].flags, ::testing::Contains("low-confidence"));

  // The physics report, calibration and parts can be left out, and an empty joint list still
  // embeds a complete gate summary.
  const ReviewDocument empty = build_review("robot", "rec-8", "in.step", {});
  EXPECT_TRUE(empty.joints.empty());
  EXPECT_EQ(empty.gate_summary, gate_joints({}).to_dict());
}

}  // namespace
}  // namespace kinemora::review
