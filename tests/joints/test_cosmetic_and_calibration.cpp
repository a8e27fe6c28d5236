// Cosmetic parts stay fixed, and each geometric evidence carries no more
// confidence than it earns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/joints/cosmetic.hpp"
#include "kinemora/joints/evidence_calibration.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/model/joint_sources.hpp"

#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

AssemblyPart link(const std::string& name, std::vector<std::string> merged_from = {}) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.merged_from = std::move(merged_from);
  return p;
}

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind, std::string source,
                      double confidence = 0.6) {
  return kinemora::testing::joint(parent, child, kind)
      .axis(Triple{1, 0, 0})
      .limits(-1.0, 1.0)
      .source(std::move(source))
      .confidence(confidence);
}

TEST(Cosmetic, Vocabulary) {
  for (const char* yes : {"Top_Shell", "hatch_0", "HANDLE", "Ring_Small_2", "front_bumper", "logo", "covers",
                          "side cover 3", "trim-ring"})
    EXPECT_TRUE(is_cosmetic_name(yes)) << yes;
  for (const char* no : {"bearing", "spring", "shellac", "coverage", "handlebar_mount", "", "base_link"})
    EXPECT_FALSE(is_cosmetic_name(no)) << no;
  EXPECT_TRUE(is_cosmetic_link(link("top_shell", {"top_shell", "side_cover"})));
  // A ring merged into a shoulder is a shoulder.
  EXPECT_FALSE(is_cosmetic_link(link("Ring_Big_3", {"Ring_Big_3", "Shoulder"})));
}

TEST(Cosmetic, GuessedMotionOnACosmeticPartBecomesFixed) {
  const std::vector<AssemblyPart> parts{link("base"), link("hatch"), link("top_shell"), link("remote"),
                                        link("thigh"), link("Ring_Big", {"Ring_Big", "Shoulder"}), link("handle")};
  std::vector<JointPrediction> joints{
      joint("base", "hatch", JointKind::PRISMATIC, std::string(kSourceChannelSlide)),         // child cosmetic
      joint("top_shell", "remote", JointKind::PRISMATIC, std::string(kSourceChannelSlide)),   // parent cosmetic
      joint("base", "thigh", JointKind::REVOLUTE, std::string(kSourceInterfaceSymmetry)),     // no cosmetic end
      joint("base", "Ring_Big", JointKind::REVOLUTE, std::string(kSourceWholeSymmetry)),      // merged: structural
      joint("base", "handle", JointKind::REVOLUTE, "human:review", 1.0),                      // declared
      joint("base", "handle", JointKind::REVOLUTE, "sw:mate-revolute", 1.0),
      joint("base", "ghost_cover", JointKind::REVOLUTE, std::string(kSourceLocalCircularity)),  // no such part
      joint("base", "handle", JointKind::FIXED, std::string(kSourceFixedDefault), 0.5)};
  const auto before = joints;
  EXPECT_EQ(fix_cosmetic_joints(parts, joints), 2);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(joints[i].kind, JointKind::FIXED) << i;
    EXPECT_EQ(joints[i].source, kSourceCosmeticFixed) << i;
    EXPECT_DOUBLE_EQ(joints[i].confidence, kCosmeticFixedConfidence) << i;
    EXPECT_FALSE(joints[i].axis.has_value()) << i;
    EXPECT_FALSE(joints[i].limits.has_value()) << i;
    EXPECT_EQ(joints[i].origin_xyz, before[i].origin_xyz) << i;
  }
  for (std::size_t i = 2; i < joints.size(); ++i) EXPECT_EQ(joints[i], before[i]) << i;
  EXPECT_LT(kCosmeticFixedConfidence, model::kAutoAcceptConfidence);  // the review still shows it
}

// The same robot drawn as two trees (posed otherwise, a ring or a gripper
// shell is merged into its carrier in one and hangs on it as a link of its
// own in the other) gives the same answer: the ring or shell rides its body,
// and what turns or slides on that body keeps its joint.
TEST(Cosmetic, AnswerFollowsTheBodyNotHowTheTreeWasDrawn) {
  struct Tree {
    std::string what;
    std::vector<AssemblyPart> parts;
    std::vector<JointPrediction> joints;
  };
  const auto slide = [](const std::string& parent, const std::string& child) {
    return joint(parent, child, JointKind::PRISMATIC, std::string(kSourceChannelSlide));
  };
  const auto turn = [](const std::string& parent, const std::string& child) {
    return joint(parent, child, JointKind::REVOLUTE, std::string(kSourceWholeSymmetry));
  };
  const std::vector<Tree> trees = {
      {"ring merged into the wrist",
       {link("forearm"), link("Ring_Small", {"Ring_Small", "wrist"}), link("finger")},
       {turn("forearm", "Ring_Small"), slide("Ring_Small", "finger")}},
      {"ring fixed onto the wrist",
       {link("forearm"), link("Ring_Small"), link("wrist"), link("finger")},
       {turn("forearm", "Ring_Small"),
        joint("Ring_Small", "wrist", JointKind::FIXED, std::string(kSourceFixedDefault), 0.9),
        slide("wrist", "finger")}},
      {"ring fixed onto the wrist, the finger on the ring",
       {link("forearm"), link("Ring_Small"), link("wrist"), link("finger")},
       {turn("forearm", "Ring_Small"),
        joint("wrist", "Ring_Small", JointKind::FIXED, std::string(kSourceFixedDefault), 0.9),
        slide("Ring_Small", "finger")}},
      {"shell merged into the hand",
       {link("hand", {"hand", "shell"}), link("finger")},
       {slide("hand", "finger")}},
      {"shell hung on the hand by a guessed joint, the finger on the shell",
       {link("hand"), link("shell"), link("finger")},
       {turn("hand", "shell"), slide("shell", "finger")}},
  };
  for (const Tree& t : trees) {
    SCOPED_TRACE(t.what);
    std::vector<JointPrediction> joints = t.joints;
    fix_cosmetic_joints(t.parts, joints);
    for (const auto& j : joints) {
      const JointKind expected = j.parent == "forearm"  ? JointKind::REVOLUTE
                                 : j.child == "finger" ? JointKind::PRISMATIC
                                                       : JointKind::FIXED;  // the ring or shell on its body
      EXPECT_EQ(j.kind, expected) << j.parent << " -> " << j.child;
    }
  }
}

TEST(EvidenceCalibration, CapsBelowTheCutOffWhatIsRightTooRarely) {
  const auto& table = evidence_precision();
  for (const auto& [source, share] : table) {
    SCOPED_TRACE(source);
    EXPECT_GT(share, 0.0);
    EXPECT_LE(share, 1.0);
    const double capped = calibrated_confidence(source, 0.99);
    EXPECT_LE(capped, share);
    if (share < kAutoAcceptPrecision) {
      EXPECT_LT(capped, model::kAutoAcceptConfidence);
    }
    EXPECT_DOUBLE_EQ(calibrated_confidence(source, 0.1), 0.1);  // never raised
    // A follower the evidence placed ("+mimic") is capped as the evidence is.
    EXPECT_DOUBLE_EQ(calibrated_confidence(source + "+mimic", 0.99), capped);
  }
  EXPECT_DOUBLE_EQ(calibrated_confidence("human:review", 0.99), 0.99);
  EXPECT_DOUBLE_EQ(calibrated_confidence("geom:wheel", 0.93), 0.93);

  std::vector<JointPrediction> joints{
      joint("a", "b", JointKind::REVOLUTE, std::string(kSourceLocalCircularity), 0.9),
      joint("a", "c", JointKind::FIXED, std::string(kSourceLocalCircularity), 0.9),
      joint("a", "d", JointKind::REVOLUTE, "human:review", 1.0)};
  const auto before = joints;
  EXPECT_EQ(calibrate_to_evidence(joints), 1);
  EXPECT_LT(joints[0].confidence, model::kAutoAcceptConfidence);
  EXPECT_EQ(joints[1], before[1]);  // a fixed joint's confidence is that nothing moves
  EXPECT_EQ(joints[2], before[2]);
  EXPECT_EQ(calibrate_to_evidence(joints), 0);  // idempotent
}

}  // namespace
}  // namespace kinemora::joints
