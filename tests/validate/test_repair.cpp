// The repair loop driven by a scripted screen, and the candidate axes of a
// self-colliding joint.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "kinemora/validate/repair.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::validate {
namespace {
namespace fs = std::filesystem;

// Builds the baseline joint of these tests, with every field that repair may change set to a value
// that stands out. The tests compare whole predictions against a fresh hinge(child), so a value
// altered here changes both sides alike. Passing std::nullopt as the axis gives a revolute joint
// with nothing to reverse.
JointPrediction hinge(const std::string& child, std::optional<Triple> axis = Triple{0, 0, 1},
                      const std::string& source = "brep:coaxial-pair") {
  JointPrediction j;
  j.parent = "base";
  j.child = child;
  j.kind = JointKind::REVOLUTE;
  j.axis = axis;
  j.limits = std::pair<double, double>{-1.0, 1.0};
  j.limits_source = "corpus:motion(kind)";
  j.confidence = 0.7;
  j.actuated = true;
  j.origin_xyz = {0.1, 0.2, 0.3};
  j.source = source;
  return j;
}

// An available report failing the given (child, reason) pairs.
SimReport failing(const std::vector<std::pair<std::string, std::string>>& fails) {
  // An empty list yields an available report without results, which the loop reads as a screen
  // with no failures. Joint names are the child's name behind "j_", which the expected action
  // dictionaries rely on.
  SimReport r;
  r.available = true;
  r.engine = "mujoco";
  for (const auto& [child, reason] : fails) r.results.push_back({"j_" + child, child, "revolute", false, reason});
  return r;
}

// A screen that answers from a script and counts the rebuilds.
struct Script {
  // Used up from the front, one report per screening, so the n-th entry answers the n-th rebuild.
  std::deque<SimReport> answers;
  int rebuilds = 0;
  ReexportFn reexport() {
    // Captures this, so the Script must outlive the returned function. The joints are ignored;
    // only the counter moves, and it makes every path unique.
    return [this](const std::vector<JointPrediction>&) { return fs::path("rebuilt-" + std::to_string(++rebuilds)); };
  }
  ScreenFn screen() {
    return [this](const fs::path& p) {
      // The screen must be handed the latest rebuild: after two rebuilds only "rebuilt-2" is
      // accepted, so screening the first file or an older copy fails the test.
      EXPECT_EQ(p, fs::path("rebuilt-" + std::to_string(rebuilds)));
      // Once the script runs out, every further screen reports no failures, so a test that sets no
      // answers sees its first repair succeed.
      SimReport next = answers.empty() ? failing({}) : answers.front();
      if (!answers.empty()) answers.pop_front();
      return next;
    };
  }
  // The parts pointer is only borrowed and must stay valid through the repair. Left null, the only
  // candidate for a self-collision is the reversed axis.
  RepairOptions options(bool aggressive = true, int max_passes = DEFAULT_MAX_REPAIR_PASSES,
                        const std::vector<AssemblyPart>* parts = nullptr) {
    return {aggressive, max_passes, parts, screen()};
  }
};

std::vector<std::string> actions_of(const RepairReport& r) {
  std::vector<std::string> out;
  for (const auto& a : r.actions) out.push_back(a.child + ":" + a.action);
  return out;
}

const std::string kNoMotion = REASON_NO_MOTION;
const std::string kCollide = REASON_SELF_COLLISION;
const std::string kUnstable = REASON_INSTABILITY;

TEST(RepairWithSim, NothingToRepairLeavesEverythingAsItWas) {
  // Each case ends before the first rebuild. The unavailable report has no results, so it counts 0
  // remaining, while the last two cases keep their failures: 2 because demotion-only mode leaves
  // self-collisions alone, 1 because no pass may run.
  const struct {
    const char* label;
    SimReport report;
    bool aggressive;
    int max_passes;
    int remaining;
  } cases[] = {
      {"screen unavailable", SimReport{}, true, 4, 0},
      {"no failures", failing({}), true, 4, 0},
      {"self-collision, demotion only", failing({{"a", kCollide}, {"b", kCollide}}), false, 4, 2},
      {"no passes allowed", failing({{"a", kNoMotion}}), true, 0, 1},
  };
  for (const auto& c : cases) {
    std::vector<JointPrediction> joints{hinge("a"), hinge("b")};
    const auto before = joints;
    Script script;
    const auto out = repair_with_sim(joints, "first.urdf", c.report, script.reexport(),
                                     script.options(c.aggressive, c.max_passes));
    EXPECT_EQ(joints, before) << c.label;
    EXPECT_EQ(script.rebuilds, 0) << c.label;
    EXPECT_EQ(out.repair.to_dict(), (Json{{"applied", false}, {"passes", 0}, {"actions", Json::array()},
                                          {"remaining_failures", c.remaining}}))
        << c.label;
    // With no pass run, the final report is the one passed in.
    EXPECT_EQ(out.final_report.to_dict(), c.report.to_dict()) << c.label;
  }
}

TEST(RepairWithSim, NoMotionAndInstabilityAreDemotedTogetherInOnePass) {
  std::vector<JointPrediction> joints{hinge("a"), hinge("b"), hinge("c")};
  Script script;
  // A single clean answer suffices, because both faults are handled before the one rebuild.
  // Aggressive mode is off, which shows that demotion for these two reasons does not depend on it.
  script.answers = {failing({})};
  const auto out =
      repair_with_sim(joints, "first.urdf", failing({{"a", kNoMotion}, {"b", kUnstable}}), script.reexport(),
                      script.options(/*aggressive=*/false));
  EXPECT_EQ(script.rebuilds, 1);
  EXPECT_EQ(out.repair.passes, 1);
  EXPECT_TRUE(out.repair.applied);
  EXPECT_EQ(out.repair.remaining_failures, 0);
  EXPECT_EQ(actions_of(out.repair), (std::vector<std::string>{"a:demote-fixed", "b:demote-fixed"}));
  EXPECT_EQ(out.repair.actions[0].to_dict(), (Json{{"child", "a"}, {"joint_name", "j_a"}, {"fault", kNoMotion},
                                                   {"action", "demote-fixed"}, {"detail", ""}}));
  for (int i = 0; i < 2; ++i) {
    // Starting from a fresh hinge and changing four fields makes the comparison cover the rest
    // too: confidence, origin, limits_source and the actuated flag must survive the demotion.
    JointPrediction expected = hinge(joints[i].child);
    expected.kind = JointKind::FIXED;
    expected.axis.reset();
    expected.limits.reset();
    expected.source = "sim:demoted";
    EXPECT_EQ(joints[i], expected);  // nothing else changed
  }
  EXPECT_EQ(joints[2], hinge("c"));
}

TEST(RepairWithSim, SelfCollisionWalksTheCandidatesOnePerPassThenDemotes) {
  // Without parts: the reversed axis, then demotion.
  {
    std::vector<JointPrediction> joints{hinge("a")};
    Script script;
    // Pass 1 turns the axis to (0, 0, -1) and still collides; pass 2 has no candidate left,
    // demotes the joint and gets the clean answer.
    script.answers = {failing({{"a", kCollide}}), failing({})};
    const auto out = repair_with_sim(joints, "u", failing({{"a", kCollide}}), script.reexport(), script.options());
    EXPECT_EQ(actions_of(out.repair), (std::vector<std::string>{"a:flip-axis", "a:demote-fixed"}));
    EXPECT_EQ(out.repair.passes, 2);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
  // A child part whose principal axes are x, y and z, the joint on z: the
  // reversal and two alternates, then demotion in the fourth pass.
  const std::vector<AssemblyPart> parts{{testing::box_part_mesh("a", {0, 0, 0}, {0.3, 0.2, 0.1}), -1}};
  {
    std::vector<JointPrediction> joints{hinge("a")};
    Script script;
    // All four answers fail, including the one after the demotion, so the count stays at 1
    // although the joint is already fixed: it comes from the last screen, not from the joints.
    script.answers.assign(4, failing({{"a", kCollide}}));
    std::vector<std::string> sources;
    // Stands in for script.reexport() to record the source at each rebuild. It must still advance
    // script.rebuilds and return the matching path, since screen() checks both.
    const ReexportFn rebuild = [&](const std::vector<JointPrediction>& js) {
      sources.push_back(js[0].source);
      return fs::path("rebuilt-" + std::to_string(++script.rebuilds));
    };
    const auto out = repair_with_sim(joints, "u", failing({{"a", kCollide}}), rebuild, script.options(true, 4, &parts));
    EXPECT_EQ(actions_of(out.repair),
              (std::vector<std::string>{"a:flip-axis", "a:alt-axis", "a:alt-axis", "a:demote-fixed"}));
    // Each axis change wraps the previous source, so the chain tells the joint's history; demotion
    // replaces the whole chain.
    EXPECT_EQ(sources, (std::vector<std::string>{"sim:flip_axis(brep:coaxial-pair)",
                                                 "sim:alt_axis(sim:flip_axis(brep:coaxial-pair))",
                                                 "sim:alt_axis(sim:alt_axis(sim:flip_axis(brep:coaxial-pair)))",
                                                 "sim:demoted"}));
    EXPECT_EQ(out.repair.remaining_failures, 1);
  }
  // An axis on no principal line gives four candidates: the cap runs out first.
  {
    // The unit diagonal has a dot product of about 0.577 with each of x, y and z, so none is
    // dropped as the same line. One reversal and three alternates fill the four passes; demotion
    // would need a fifth.
    const double s = std::sqrt(1.0 / 3.0);
    std::vector<JointPrediction> joints{hinge("a", Triple{s, s, s})};
    Script script;
    script.answers.assign(4, failing({{"a", kCollide}}));
    const auto out = repair_with_sim(joints, "u", failing({{"a", kCollide}}), script.reexport(),
                                     script.options(true, 4, &parts));
    EXPECT_EQ(actions_of(out.repair),
              (std::vector<std::string>{"a:flip-axis", "a:alt-axis", "a:alt-axis", "a:alt-axis"}));
    EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);  // left on its last alternate
    EXPECT_GE(out.repair.remaining_failures, 1);
  }
  // No axis: no candidate, demoted at once.
  {
    std::vector<JointPrediction> joints{hinge("a", std::nullopt)};
    Script script;
    const auto out = repair_with_sim(joints, "u", failing({{"a", kCollide}}), script.reexport(), script.options());
    EXPECT_EQ(actions_of(out.repair), (std::vector<std::string>{"a:demote-fixed"}));
  }
}

TEST(RepairWithSim, UnknownChildrenProtectedJointsAndOtherReasonsAreLeftAndCounted) {
  std::vector<JointPrediction> joints{hinge("a"), hinge("p", Triple{0, 0, 1}, "human:review"),
                                      hinge("q", Triple{0, 0, 1}, "library:servo")};
  const auto before = joints;
  Script script;
  // "ghost" matches no joint, "p" and "q" are held back by their sources, and the reason given for
  // "a" is none of the three handled. Aggressive mode is on by default, so "q" is not spared by
  // the mode.
  const SimReport report =
      failing({{"ghost", kNoMotion}, {"p", kNoMotion}, {"q", kCollide}, {"a", "wobble: something else"}});
  const auto out = repair_with_sim(joints, "u", report, script.reexport(), script.options());
  EXPECT_EQ(joints, before);
  EXPECT_EQ(script.rebuilds, 0);
  EXPECT_FALSE(out.repair.applied);
  EXPECT_EQ(out.repair.remaining_failures, 4);
}

TEST(RepairWithSim, AnUnavailableRescreenKeepsTheLastFailureCount) {
  std::vector<JointPrediction> joints{hinge("a"), hinge("b")};
  Script script;
  // Stays unavailable and has no results, so counting its failures would give 0; the expected 2
  // comes from the report before the pass.
  SimReport gone;
  gone.engine = "mujoco";
  gone.error = "engine failed";
  script.answers = {gone};
  const auto out = repair_with_sim(joints, "u", failing({{"a", kNoMotion}, {"b", kCollide}}), script.reexport(),
                                   script.options());
  EXPECT_EQ(script.rebuilds, 1);
  EXPECT_TRUE(out.repair.applied);
  EXPECT_EQ(out.repair.passes, 1);
  EXPECT_EQ(out.repair.remaining_failures, 2);  // not a clean bill: the rebuilt model was never screened
  EXPECT_FALSE(out.final_report.available);
}

// Expects unit vectors. The absolute value ignores direction, since a principal axis may come out
// with either sign; the tolerance allows about 4.5e-5 rad.
bool same_line(const Triple& a, const Triple& b) {
  return std::abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) > 1.0 - 1e-9;
}

TEST(SelfCollisionCandidates, ReversedAxisFirstThenPrincipalAxesOffItsLine) {
  // Three different extents give the box distinct principal axes and a fixed order: x, y, z from
  // largest to smallest.
  const AssemblyPart box{testing::box_part_mesh("a", {0, 0, 0}, {0.3, 0.2, 0.1}), -1};
  AssemblyPart flat{testing::box_part_mesh("f", {0, 0, 0}, {1, 1, 1}), -1};
  flat.mesh.vertices.conservativeResize(2, 3);  // too few points for any axis
  // The faces go as well, as they would index vertices that were just dropped.
  flat.mesh.faces.resize(0, 3);
  const double d5 = 5.0 * M_PI / 180.0, d15 = 15.0 * M_PI / 180.0;

  EXPECT_EQ(self_collision_candidates(hinge("a", Triple{0, 0, 1}), nullptr), (std::vector<Triple>{{0, 0, -1}}));
  // An axis of length 2 comes back reversed and at unit length.
  EXPECT_EQ(self_collision_candidates(hinge("a", Triple{0, 0, 2}), nullptr), (std::vector<Triple>{{0, 0, -1}}));
  // Without an axis the list is empty even when a part could supply principal axes.
  EXPECT_TRUE(self_collision_candidates(hinge("a", std::nullopt), &box).empty());
  EXPECT_EQ(self_collision_candidates(hinge("f", Triple{0, 0, 1}), &flat), (std::vector<Triple>{{0, 0, -1}}));

  const auto on_z = self_collision_candidates(hinge("a", Triple{0, 0, 1}), &box);
  ASSERT_EQ(on_z.size(), 3u);
  EXPECT_EQ(on_z[0], (Triple{0, 0, -1}));
  EXPECT_TRUE(same_line(on_z[1], {1, 0, 0}));  // largest extent first
  EXPECT_TRUE(same_line(on_z[2], {0, 1, 0}));

  // Off the z line by 5 degrees the z principal axis is the same line (left
  // out); by 15 degrees it is a candidate of its own.
  EXPECT_EQ(self_collision_candidates(hinge("a", Triple{std::sin(d5), 0, std::cos(d5)}), &box).size(), 3u);
  // Points down the z line on purpose: its dot product with z is about -0.966, so the comparison
  // has to disregard sign. At 15 degrees z is kept, and comes last as the smallest extent.
  const auto tilted = self_collision_candidates(hinge("a", Triple{0, std::sin(d15), -std::cos(d15)}), &box);
  ASSERT_EQ(tilted.size(), 4u);
  EXPECT_TRUE(same_line(tilted[3], {0, 0, 1}));
}

}  // namespace
}  // namespace kinemora::validate
