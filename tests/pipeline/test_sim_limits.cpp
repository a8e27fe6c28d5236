#include <gtest/gtest.h>

#include <algorithm>

#include "kinemora/pipeline/sim_limits.hpp"

#include "support/joint_builder.hpp"

namespace kinemora::pipeline {
namespace {

using Range = std::pair<double, double>;

JointPrediction joint(const std::string& child, Limits limits, std::optional<std::string> limits_source = {}) {
  return kinemora::testing::joint("base", child, JointKind::REVOLUTE).limits(limits).limits_source(std::move(limits_source));
}

validate::SimJointResult finding(const std::string& child, Limits suggested, bool bounded) {
  validate::SimJointResult r;
  r.child = child;
  r.suggested_limits = suggested;
  r.limits_bounded = bounded;
  return r;
}

TEST(SimLimits, FillsRestoresAndOnlyNarrowsPriors) {
  struct Case {
    const char* what;
    JointPrediction joint;
    std::optional<validate::SimJointResult> result;
    bool widened_from_none;  // recorded as widened with no earlier limits
    bool prior;              // in the clamp set with its current limits
    Limits limits;
    std::optional<std::string> source;
    bool listed;
  };
  const std::string prior = "corpus:motion(x)";
  const std::vector<Case> cases = {
      {"fill", joint("a", Range{-3.14, 3.14}), finding("a", Range{-0.4, 2.1}, true), true, false, Range{-0.4, 2.1},
       "sim:self-collision-sweep", true},
      {"unbounded widened restores none", joint("a", Range{-3.14, 3.14}), finding("a", Range{-3.14, 3.14}, false), true,
       false, std::nullopt, std::nullopt, false},
      {"no result restores", joint("a", Range{-3.14, 3.14}), std::nullopt, true, false, std::nullopt, std::nullopt,
       false},
      {"bounded without suggestion", joint("a", Range{-3.14, 3.14}), finding("a", std::nullopt, true), true, false,
       std::nullopt, std::nullopt, false},
      {"stuck at rest gives no limits", joint("a", Range{-3.14, 3.14}), finding("a", Range{0.0, 0.0}, true), true,
       false, std::nullopt, std::nullopt, false},
      {"clamp narrows", joint("a", Range{-1.0, 1.0}, prior), finding("a", Range{-0.6, 1.4}, true), false, true,
       Range{-0.6, 1.0}, prior + "+sim:self-collision-clamped", true},
      {"clamp never widens", joint("a", Range{-1.0, 1.0}, prior), finding("a", Range{-1.2, 1.2}, true), false, true,
       Range{-1.0, 1.0}, prior, false},
      {"clamp without width", joint("a", Range{0.2, 1.0}, prior), finding("a", Range{-0.5, 0.2}, true), false, true,
       Range{0.2, 1.0}, prior, false},
      {"clamp unbounded", joint("a", Range{-1.0, 1.0}, prior), finding("a", Range{-0.1, 0.1}, false), false, true,
       Range{-1.0, 1.0}, prior, false},
      // Stopped both ways within the play, as a linkage's bar turned alone
      // against the bars held still: the prior is kept whole.
      {"clamp jammed at rest keeps the prior", joint("a", Range{-1.0, 1.0}, prior),
       finding("a", Range{-0.08, 0.04}, true), false, true, Range{-1.0, 1.0}, prior, false},
      {"a one-sided prior stopped at once on its side is clamped", joint("a", Range{-1.0, 0.0}, prior),
       finding("a", Range{-0.05, 0.0}, true), false, true, Range{-0.05, 0.0}, prior + "+sim:self-collision-clamped",
       true},
      {"clamp stopped past the play one way narrows", joint("a", Range{-1.0, 1.0}, prior),
       finding("a", Range{-0.08, 0.3}, true), false, true, Range{-0.08, 0.3}, prior + "+sim:self-collision-clamped",
       true},
  };
  for (const auto& c : cases) {
    std::vector<JointPrediction> joints = {c.joint};
    validate::SimReport report;
    if (c.result) report.results.push_back(*c.result);
    std::map<std::string, Limits> original;
    if (c.widened_from_none) original["a"] = std::nullopt;
    std::map<std::string, Range> clamp;
    if (c.prior) clamp["a"] = *c.joint.limits;
    const auto listed = apply_sim_limit_estimates(joints, report, original, clamp);
    EXPECT_EQ(joints[0].limits, c.limits) << c.what;
    EXPECT_EQ(joints[0].limits_source, c.source) << c.what;
    EXPECT_EQ(listed.size(), c.listed ? 1u : 0u) << c.what;
  }
}


// A one-sided prior swept over its probe (both sides) goes on the side the
// sweep found free when its own side stopped clearly sooner; otherwise it is
// clamped as any prior. The joint starts from its prior, not the probe.
TEST(SimLimits, PutsAOneSidedPriorOnTheSideTheSweepFoundFree) {
  struct Case {
    const char* what;
    Range prior;
    validate::SimJointResult result;
    Limits limits;
    std::string source_suffix;
    bool listed;
  };
  const std::string prior = "corpus:motion(token)";
  const std::string free_side = "+sim:free-side", clamped = "+sim:self-collision-clamped";
  const std::vector<Case> cases = {
      {"blocked side mirrored", Range{0.0, 1.0}, finding("a", Range{-1.0, 0.3}, true), Range{-1.0, 0.0}, free_side,
       true},
      {"negative prior mirrored", Range{-1.0, 0.0}, finding("a", Range{-0.1, 1.0}, true), Range{0.0, 1.0}, free_side,
       true},
      {"mirrored then clamped", Range{0.0, 1.0}, finding("a", Range{-0.6, 0.1}, true), Range{-0.6, 0.0},
       free_side + clamped, true},
      {"nearly one-sided", Range{-0.04, 1.0}, finding("a", Range{-1.0, 0.2}, true), Range{-1.0, 0.04}, free_side,
       true},
      {"late contact against a free side mirrored", Range{0.0, 1.0}, finding("a", Range{-1.0, 0.9}, true),
       Range{-1.0, 0.0}, free_side, true},
      {"a tie is kept and clamped", Range{0.0, 1.0}, finding("a", Range{-0.9, 0.8}, true), Range{0.0, 0.8}, clamped,
       true},
      {"own side free is kept", Range{0.0, 1.0}, finding("a", Range{-0.2, 1.0}, true), Range{0.0, 1.0}, "", false},
      {"unprobed sweep is clamped", Range{0.0, 1.0}, finding("a", Range{0.0, 0.3}, true), Range{0.0, 0.3}, clamped,
       true},
      {"unbounded keeps the prior", Range{0.0, 1.0}, finding("a", Range{-1.0, 1.0}, false), Range{0.0, 1.0}, "",
       false},
      {"jammed at rest names no side and keeps the prior", Range{0.0, 0.5}, finding("a", Range{-0.2, 0.0}, true),
       Range{0.0, 0.5}, "", false},
      {"two-sided prior is only clamped", Range{-0.5, 1.0}, finding("a", Range{-1.0, 0.2}, true), Range{-0.5, 0.2},
       clamped, true},
  };
  for (const auto& c : cases) {
    const Limits probe = one_sided_probe(c.prior);
    std::vector<JointPrediction> joints = {joint("a", probe.value_or(c.prior), prior)};
    validate::SimReport report;
    report.results.push_back(c.result);
    const auto listed = apply_sim_limit_estimates(joints, report, {{"a", c.prior}}, {{"a", c.prior}});
    EXPECT_EQ(joints[0].limits, c.limits) << c.what;
    EXPECT_EQ(joints[0].limits_source, prior + c.source_suffix) << c.what;
    EXPECT_EQ(listed.size(), c.listed ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(one_sided_probe(Range{-0.04, 1.0}), (Range{-1.0, 1.0}));
  EXPECT_EQ(one_sided_probe(Range{-0.5, 1.0}), std::nullopt);
  EXPECT_EQ(one_sided_probe(Range{0.0, 0.0}), std::nullopt);
}

// A one-sided prior whose own sweep names no side (it met nothing, or both
// sides alike) takes the side the hinge next to it in its chain found free,
// where that hinge turns on a parallel line: the phalanges of one finger curl
// one way. The side is read in each joint's own axis sign, so a neighbour on
// the same line pointing the other way names the opposite side; a line
// across, neighbours that disagree, or a joint the sweep did not probe leave
// the prior as its own sweep has it.
TEST(SimLimits, AOneSidedPriorTakesTheSideItsParallelNeighbourFoundFree) {
  struct Case {
    const char* what;
    Triple neighbour_axis;
    bool second_neighbour_disagrees;
    validate::SimJointResult own;
    bool probed;
    Limits limits;
    std::string source_suffix;
  };
  const std::string prior = "corpus:motion(token)";
  const std::string free_side = "+sim:free-side", clamped = "+sim:self-collision-clamped";
  const Triple along{0.0, 1.0, 0.0}, back{0.0, -1.0, 0.0}, across{1.0, 0.0, 0.0};
  const std::vector<Case> cases = {
      {"met nothing: the neighbour's side", along, false, finding("mid", Range{-1.0, 1.0}, false), true,
       Range{-1.0, 0.0}, free_side},
      {"both sides alike: the neighbour's side, clamped", along, false, finding("mid", Range{-0.4, 0.3}, true), true,
       Range{-0.4, 0.0}, free_side + clamped},
      {"jammed at rest: the neighbour's side, whole", along, false, finding("mid", Range{-0.1, 0.0}, true), true,
       Range{-1.0, 0.0}, free_side},
      {"a neighbour pointing back: the other side", back, false, finding("mid", Range{-1.0, 1.0}, false), true,
       Range{0.0, 1.0}, ""},
      {"a neighbour across: its own", across, false, finding("mid", Range{-1.0, 1.0}, false), true, Range{0.0, 1.0},
       ""},
      {"neighbours that disagree: its own", along, true, finding("mid", Range{-1.0, 1.0}, false), true,
       Range{0.0, 1.0}, ""},
      {"its own sweep decides", along, false, finding("mid", Range{-0.3, 1.0}, true), true, Range{0.0, 1.0}, ""},
      {"not probed: its own", along, false, finding("mid", Range{0.0, 1.0}, false), false, Range{0.0, 1.0}, ""},
  };
  const Range one_sided{0.0, 1.0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // palm -> tip (the neighbour) above, mid -> end below; each prior [0, 1]
    // about its own line, swept over the probe [-1, 1].
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("palm", "tip", JointKind::REVOLUTE).axis(c.neighbour_axis).limits(-1.0, 1.0).limits_source(prior),
        kinemora::testing::joint("tip", "mid", JointKind::REVOLUTE).axis(along).limits(c.probed ? Range{-1.0, 1.0} : one_sided).limits_source(prior),
        kinemora::testing::joint("mid", "end", JointKind::REVOLUTE).axis(along).limits(-1.0, 1.0).limits_source(prior)};
    validate::SimReport report;
    report.results = {finding("tip", Range{-1.0, 0.2}, true), c.own,
                      finding("end", c.second_neighbour_disagrees ? Range{-0.2, 1.0} : Range{-1.0, 1.0},
                              c.second_neighbour_disagrees)};
    std::map<std::string, Limits> original = {{"tip", one_sided}, {"end", one_sided}};
    if (c.probed) original["mid"] = one_sided;
    apply_sim_limit_estimates(joints, report, original, {{"tip", one_sided}, {"mid", one_sided}, {"end", one_sided}});
    EXPECT_EQ(joints[0].limits, (Range{-1.0, 0.0}));  // the neighbour's own sweep put it there
    EXPECT_EQ(joints[1].limits, c.limits);
    EXPECT_EQ(joints[1].limits_source, prior + c.source_suffix);
  }
  EXPECT_EQ(swept_side(one_sided, Range{-1.0, 0.2}), -1.0);
  EXPECT_EQ(swept_side(one_sided, Range{-0.2, 1.0}), 1.0);
  EXPECT_EQ(swept_side(one_sided, Range{-0.9, 0.8}), std::nullopt);
  EXPECT_EQ(swept_side(Range{-0.5, 1.0}, Range{-1.0, 0.2}), std::nullopt);
}

// A side one phalanx's sweep names passes on link by link: the base of a
// finger turns in the palm, its own parent, so its sweep meets nothing, and
// the joint between it and the tip has met nothing either. The joints' order
// decides nothing.
TEST(SimLimits, AFingersSidePassesFromItsTipToItsBase) {
  const std::string prior = "corpus:motion(token)";
  const Triple along{0.0, 1.0, 0.0};
  const Range one_sided{0.0, 1.0}, probe{-1.0, 1.0};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "tip first" : "base first");
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("palm", "base", JointKind::REVOLUTE).axis(along).limits(probe).limits_source(prior),
        kinemora::testing::joint("base", "mid", JointKind::REVOLUTE).axis(along).limits(probe).limits_source(prior),
        kinemora::testing::joint("mid", "tip", JointKind::REVOLUTE).axis(along).limits(probe).limits_source(prior)};
    if (reversed) std::reverse(joints.begin(), joints.end());
    validate::SimReport report;
    report.results = {finding("base", probe, false), finding("mid", probe, false),
                      finding("tip", Range{-1.0, 0.2}, true)};
    const std::map<std::string, Range> clamp = {{"base", one_sided}, {"mid", one_sided}, {"tip", one_sided}};
    apply_sim_limit_estimates(joints, report, {{"base", one_sided}, {"mid", one_sided}, {"tip", one_sided}}, clamp);
    for (const auto& j : joints) {
      SCOPED_TRACE(j.child);
      EXPECT_EQ(j.limits, (Range{-1.0, 0.0}));
      EXPECT_EQ(j.limits_source, prior + "+sim:free-side");
    }
  }
}

// A two-sided prior the sweep cut short on one side, whose hinge next to it
// in its chain on a parallel line lies on the other side by the sweep or the
// geometry, keeps its part on that side: a phalanx drawn straight meets its
// stop a few degrees the way it does not curl. A neighbour across, one whose
// side is borrowed as it stands or two-sided, a prior cut on the side the
// chain folds to, one not cut at all, or a neighbour reached through a part
// that carries a second hinge, stay as the sweep left them.
TEST(SimLimits, ACutTwoSidedPriorKeepsTheSideItsChainFoldsTo) {
  struct Case {
    const char* what;
    bool neighbour_below;
    Triple neighbour_axis;
    Range neighbour_range;
    std::string neighbour_source;
    validate::SimJointResult own;
    Limits limits;
    std::string source_suffix;
  };
  const std::string prior = "corpus:motion(class)", stop = "corpus:motion(token)+geometric:hinge-stop";
  const std::string clamped = "+sim:self-collision-clamped", chain = "+sim:chain-side";
  const Triple along{0.0, 1.0, 0.0}, back{0.0, -1.0, 0.0}, across{1.0, 0.0, 0.0};
  const auto cut_below = finding("mid", Range{-0.1, 1.0}, true);
  const std::vector<Case> cases = {
      {"the joint above folds up", false, along, Range{0.0, 1.2}, stop, cut_below, Range{0.0, 1.0}, clamped + chain},
      {"the joint below folds up", true, along, Range{0.0, 1.2}, stop, cut_below, Range{0.0, 1.0}, clamped + chain},
      {"a swept neighbour", false, along, Range{0.0, 1.2}, "sim:self-collision-sweep", cut_below, Range{0.0, 1.0},
       clamped + chain},
      {"a neighbour pointing back folds down", false, back, Range{0.0, 1.2}, stop, cut_below, Range{-0.1, 1.0}, clamped},
      {"a neighbour across", false, across, Range{0.0, 1.2}, stop, cut_below, Range{-0.1, 1.0}, clamped},
      {"a borrowed neighbour", false, along, Range{0.0, 1.2}, "corpus:motion(token)", cut_below, Range{-0.1, 1.0},
       clamped},
      {"a two-sided neighbour", false, along, Range{-0.5, 1.2}, "sim:self-collision-sweep", cut_below,
       Range{-0.1, 1.0}, clamped},
      {"cut on the side it folds to", false, along, Range{0.0, 1.2}, stop, finding("mid", Range{-1.0, 0.6}, true),
       Range{-1.0, 0.6}, clamped},
      {"not cut", false, along, Range{0.0, 1.2}, stop, finding("mid", Range{-1.0, 1.0}, false), Range{-1.0, 1.0}, ""},
  };
  const Range two_sided{-1.0, 1.0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("palm", "mid", JointKind::REVOLUTE).axis(along).limits(two_sided).limits_source(prior)};
    auto neighbour = c.neighbour_below ? kinemora::testing::joint("mid", "tip", JointKind::REVOLUTE)
                                       : kinemora::testing::joint("hand", "palm", JointKind::REVOLUTE);
    joints.push_back(neighbour.axis(c.neighbour_axis).limits(c.neighbour_range).limits_source(c.neighbour_source));
    validate::SimReport report;
    report.results = {c.own};
    const auto listed = apply_sim_limit_estimates(joints, report, {}, {{"mid", two_sided}});
    EXPECT_EQ(joints[0].limits, c.limits);
    EXPECT_EQ(joints[0].limits_source, prior + c.source_suffix);
    EXPECT_EQ(joints[1].limits, c.neighbour_range);
    EXPECT_EQ(listed, c.source_suffix.empty() ? std::vector<std::string>{} : std::vector<std::string>{"mid"});
  }
  // The chain runs on only through a part that carries one joint that
  // moves: not down into a hand that carries two fingers, nor up from a body
  // that carries a second limb beside this one.
  for (const bool down : {true, false}) {
    SCOPED_TRACE(down ? "a hand of two fingers below" : "a body of two limbs above");
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("palm", "mid", JointKind::REVOLUTE).axis(along).limits(two_sided).limits_source(prior),
        down ? kinemora::testing::joint("mid", "tip", JointKind::REVOLUTE).axis(along).limits(0.0, 1.2).limits_source(stop)
             : kinemora::testing::joint("hand", "palm", JointKind::REVOLUTE).axis(along).limits(0.0, 1.2).limits_source(stop),
        kinemora::testing::joint(down ? "mid" : "palm", "other", JointKind::REVOLUTE).axis(across).limits(two_sided)};
    validate::SimReport report;
    report.results = {cut_below};
    apply_sim_limit_estimates(joints, report, {}, {{"mid", two_sided}});
    EXPECT_EQ(joints[0].limits, (Range{-0.1, 1.0}));
    EXPECT_EQ(joints[0].limits_source, prior + clamped);
  }
}

// A four-bar's crank swept alone meets the coupler its twin holds still on
// the side the linkage turns it to: its prior goes on the side its twin's
// read range lies on (in its own axis sign), no longer than the twin's
// travel. A twin whose range is borrowed as it stands, or two-sided, says
// nothing, and the crank is clamped as any prior.
TEST(SimLimits, ACrankTravelsToTheSideItsTwinCrankFoundFree) {
  struct Case {
    const char* what;
    Range prior;
    double sign;
    Range twin_range;
    std::string twin_source;
    Limits limits;
    std::string source_suffix;
  };
  const std::string prior = "corpus:motion(class)", sweep = "sim:self-collision-sweep";
  const std::string twin = "+sim:twin-crank", clamped = "+sim:self-collision-clamped";
  const std::vector<Case> cases = {
      {"the twin's side, its travel", Range{-1.0, 1.2}, 1.0, Range{-0.9, 0.0}, sweep, Range{-0.9, 0.0}, twin},
      {"a twin pointing back: the other side", Range{-1.0, 1.2}, -1.0, Range{-0.9, 0.0}, sweep, Range{0.0, 0.9}, twin},
      {"no farther than the prior", Range{-0.5, 1.2}, 1.0, Range{-0.9, 0.0}, sweep, Range{-0.5, 0.0}, twin},
      {"a one-sided prior mirrored", Range{0.0, 0.7}, 1.0, Range{-0.9, 0.0}, sweep, Range{-0.7, 0.0}, twin},
      {"a twin read from the geometry", Range{-1.0, 1.2}, 1.0, Range{0.0, 0.8}, "corpus:motion(x)+geometric:hinge-stop",
       Range{0.0, 0.8}, twin},
      {"a borrowed twin says nothing", Range{-1.0, 1.2}, 1.0, Range{-0.9, 0.0}, "corpus:motion(x)", Range{-0.02, 1.2},
       clamped},
      {"a two-sided twin says nothing", Range{-1.0, 1.2}, 1.0, Range{-0.9, 0.4}, sweep, Range{-0.02, 1.2}, clamped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> joints = {joint("crank", c.prior, prior), joint("twin", c.twin_range, c.twin_source)};
    validate::SimReport report;
    // Swept alone, the crank meets the coupler at once on its negative side.
    report.results.push_back(finding("crank", Range{-0.02, 1.2}, true));
    const auto listed = apply_sim_limit_estimates(joints, report, {}, {{"crank", c.prior}},
                                                  {{"crank", joints::TwinCrank{"twin", c.sign}}});
    EXPECT_EQ(joints[0].limits, c.limits);
    EXPECT_EQ(joints[0].limits_source, prior + c.source_suffix);
    EXPECT_EQ(listed, std::vector<std::string>{"crank"});
  }
}

}  // namespace
}  // namespace kinemora::pipeline
