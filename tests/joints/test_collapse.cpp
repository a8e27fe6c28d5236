// Redundant rotary degrees of freedom: sibling hinges on one axis line or
// mirrored instance pairs, and hinges in series on one line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kinemora/joints/collapse.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::joints {
namespace {

AssemblyPart box(const std::string& name, double side) {
  return AssemblyPart{testing::box_part_mesh(name, {0, 0, 0}, {side, side, side}), -1};
}
AssemblyPart box(const std::string& name, const Triple& size) {
  return AssemblyPart{testing::box_part_mesh(name, {0, 0, 0}, size), -1};
}

JointPrediction hinge(const std::string& p, const std::string& c, const Triple& at, const Triple& axis = {0, 0, 1},
                      double confidence = 0.6, const std::string& source = "brep:coaxial-pair") {
  JointPrediction j;
  j.parent = p;
  j.child = c;
  j.kind = JointKind::REVOLUTE;
  j.axis = axis;
  j.origin_xyz = at;
  j.limits = std::make_pair(-1.0, 1.0);
  j.confidence = confidence;
  j.source = source;
  j.actuated = true;
  return j;
}

void expect_demoted(const JointPrediction& j, const std::string& tag) {
  EXPECT_EQ(j.kind, JointKind::FIXED) << j.child;
  EXPECT_FALSE(j.axis) << j.child;
  EXPECT_FALSE(j.limits) << j.child;
  EXPECT_EQ(j.source, tag) << j.child;
  EXPECT_GE(j.confidence, 0.9) << j.child;
}

TEST(CoaxialHelpers, AxisLinesStemsAndSubstantialParts) {
  const auto a = hinge("base", "x", {0, 0, 0});
  EXPECT_TRUE(same_axis_line(a, hinge("base", "y", {0.002, 0, 0.05}, {0, 0, -1})));  // opposite axis, on the line
  EXPECT_FALSE(same_axis_line(a, hinge("base", "y", {0.0021, 0, 0.05})));
  const double t = 6.0 * M_PI / 180.0;
  EXPECT_FALSE(same_axis_line(a, hinge("base", "y", {0, 0, 0}, {std::sin(t), 0, std::cos(t)})));
  EXPECT_FALSE(same_axis_line(a, hinge("base", "y", {0, 0, 0}, {0, 0, 0})));

  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Gripper_Connector_1", "Gripper_Connector"}, {"Gripper_Connector", "Gripper_Connector"},
           {"Arm-2", "Arm"}, {"Part_1_2", "Part_1"}, {"Link2", "Link2"}, {"", ""}})
    EXPECT_EQ(name_stem(in), out) << in;

  EXPECT_EQ(substantial_parts({box("big", 1.0), box("edge", Triple{0.3, 0.1, 1.0}), box("tiny", 0.3)}),
            (std::set<std::string>{"big", "edge"}));
  AssemblyPart empty{PartMesh{"empty", {}, {}}, -1};
  EXPECT_TRUE(substantial_parts({empty}).empty());
  EXPECT_TRUE(substantial_parts({}).empty());
}

TEST(RedundantCoaxial, SiblingsOnOneLineKeepOneDegreeOfFreedom) {
  // Opposite axes 50 mm apart on one line; a continuous sibling too; a lone
  // revolute under another parent on the same line stays.
  std::vector<JointPrediction> joints = {
      hinge("base", "boss_a", {0, 0, 0}, {0, 0, 1}, 0.95), hinge("base", "boss_b", {0, 0, 0.05}, {0, 0, -1}, 0.6),
      hinge("base", "boss_c", {0.001, 0, 0.1}, {0, 0, 1}, 0.5), hinge("arm", "wrist", {0, 0, 0})};
  joints[2].kind = JointKind::CONTINUOUS;
  joints[1].mimic = std::make_pair("boss_a", 1.0);
  EXPECT_EQ(collapse_redundant_coaxial(joints), 2);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  expect_demoted(joints[1], "collapse:redundant-coaxial");
  expect_demoted(joints[2], "collapse:redundant-coaxial");
  EXPECT_EQ(joints[3].kind, JointKind::REVOLUTE);
  // Everything else stays as it was.
  EXPECT_EQ(joints[1].origin_xyz, (Triple{0, 0, 0.05}));
  EXPECT_EQ(joints[1].actuated, true);
  EXPECT_EQ(joints[1].mimic, std::make_pair(std::string("boss_a"), 1.0));

  std::vector<JointPrediction> nothing = {hinge("base", "a", {0, 0, 0}), hinge("base", "b", {0.0021, 0, 0})};
  nothing[0].axis.reset();
  EXPECT_EQ(collapse_redundant_coaxial(nothing), 0);
  std::vector<JointPrediction> off_line = {hinge("base", "a", {0, 0, 0}), hinge("base", "b", {0.0021, 0, 0.1})};
  EXPECT_EQ(collapse_redundant_coaxial(off_line), 0);
}

TEST(RedundantCoaxial, MirroredInstancePairsButNotDistinctParts) {
  const double t = 3.0 * M_PI / 180.0;
  const Triple tilted{std::sin(t), 0, std::cos(t)};
  // 5 mm apart, 4 mm off each other's line: only the instance pair test holds.
  auto pair = [&](const std::string& a, const std::string& b) {
    return std::vector<JointPrediction>{hinge("base", a, {0, 0, 0}), hinge("base", b, {0.004, 0, 0.003}, tilted)};
  };
  auto mirrored = pair("Gripper_Connector", "Gripper_Connector_1");
  EXPECT_EQ(collapse_redundant_coaxial(mirrored), 1);
  auto distinct = pair("Finger", "Thumb");
  EXPECT_EQ(collapse_redundant_coaxial(distinct), 0);
}

TEST(RedundantCoaxial, TwinPartsSideBySideOnOnePinEachKeepTheirHinge) {
  // Two copies of one fingertip hung apart along the pin (x), a washer on the
  // same pin, and a copy whose span along the pin overlaps the first's.
  const auto part = [](const std::string& name, const Triple& lo, const Triple& hi) {
    return AssemblyPart{testing::box_part_mesh(name, lo, hi), -1};
  };
  const std::vector<AssemblyPart> parts = {
      part("base", {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}), part("tip_a", {0.02, -0.01, -0.06}, {0.05, 0.01, 0.0}),
      part("tip_b", {-0.05, -0.01, -0.06}, {-0.02, 0.01, 0.0}), part("washer", {0.0, -0.004, -0.004}, {0.002, 0.004, 0.004}),
      part("tip_c", {0.03, -0.01, -0.06}, {0.06, 0.01, 0.0})};
  std::vector<JointPrediction> joints = {hinge("base", "tip_a", {0.03, 0, 0}, {1, 0, 0}, 0.7),
                                         hinge("base", "tip_b", {-0.03, 0, 0}, {1, 0, 0}, 0.6),
                                         hinge("base", "washer", {0.001, 0, 0}, {1, 0, 0}, 0.5),
                                         hinge("base", "tip_c", {0.04, 0, 0}, {1, 0, 0}, 0.5)};
  EXPECT_EQ(collapse_redundant_coaxial(joints, parts), 2);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
  expect_demoted(joints[2], "collapse:redundant-coaxial");
  expect_demoted(joints[3], "collapse:redundant-coaxial");
}

TEST(RedundantCoaxial, KeeperChoiceAndProtections) {
  struct Case {
    const char* what;
    double conf_a, conf_b;
    int children_of_a, children_of_b;
    const char* source_a;
    int keeper;  // 0: a, 1: b
  };
  const Case cases[] = {
      {"more children wins over confidence", 0.6, 0.95, 2, 0, "brep:x", 0},
      {"equal children: more confident", 0.6, 0.95, 0, 0, "brep:x", 1},
      {"all equal: the earlier", 0.7, 0.7, 1, 1, "brep:x", 0},
      {"declared keeps its degree of freedom", 0.5, 0.95, 0, 2, "step:ap242-revolute", 0},
  };
  for (const Case& c : cases) {
    std::vector<JointPrediction> joints = {hinge("base", "a", {0, 0, 0}, {0, 0, 1}, c.conf_a, c.source_a),
                                           hinge("base", "b", {0, 0, 0.02}, {0, 0, 1}, c.conf_b)};
    // Children on separate lines, so they form no group of their own.
    for (int i = 0; i < c.children_of_a; ++i) joints.push_back(hinge("a", "a" + std::to_string(i), {1, 0.1 * i, 0}));
    for (int i = 0; i < c.children_of_b; ++i) joints.push_back(hinge("b", "b" + std::to_string(i), {2, 0.1 * i, 0}));
    EXPECT_EQ(collapse_redundant_coaxial(joints), 1) << c.what;
    EXPECT_EQ(joints[c.keeper].kind, JointKind::REVOLUTE) << c.what;
    EXPECT_EQ(joints[1 - c.keeper].kind, JointKind::FIXED) << c.what;
  }

  // A substantial duplicate keeps its joint when the parts are given.
  const std::vector<AssemblyPart> parts = {box("base", 1.0), box("hip_l", 0.5), box("hip_r", 0.5)};
  std::vector<JointPrediction> hips = {hinge("base", "hip_l", {0, 0, 0}), hinge("base", "hip_r", {0, 0, 0.5})};
  EXPECT_EQ(collapse_redundant_coaxial(hips, parts), 0);
  EXPECT_EQ(collapse_redundant_coaxial(hips), 1);

  // Two declared siblings: neither is a guess, both stay.
  std::vector<JointPrediction> declared = {hinge("base", "a", {0, 0, 0}, {0, 0, 1}, 1.0, "onshape:mate-revolute"),
                                           hinge("base", "b", {0, 0, 0.01}, {0, 0, 1}, 1.0, "human")};
  EXPECT_EQ(collapse_redundant_coaxial(declared), 0);
}

TEST(RedundantCoaxial, ChainedToleranceComparesWithTheReferenceOnly) {
  // B is on A's line, C on B's but 3 mm off A's: C starts its own group.
  std::vector<JointPrediction> joints = {hinge("base", "A", {0, 0, 0}), hinge("base", "B", {0.0015, 0, 0.01}),
                                         hinge("base", "C", {0.003, 0, 0.02})};
  EXPECT_EQ(collapse_redundant_coaxial(joints), 1);
  EXPECT_EQ(joints[2].kind, JointKind::REVOLUTE);
}

TEST(SeriesCoaxial, ThreeHingesInSeriesKeepTheFirstAndTheThird) {
  std::vector<JointPrediction> joints = {hinge("A", "B", {0, 0, 0}), hinge("B", "C", {0, 0, 0.1}, {0, 0, -1}),
                                         hinge("C", "D", {0.001, 0, 0.2})};
  EXPECT_EQ(collapse_series_coaxial(joints), 1);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  expect_demoted(joints[1], "collapse:series-coaxial");
  EXPECT_EQ(joints[2].kind, JointKind::REVOLUTE);
}

TEST(SeriesCoaxial, GuardsOnTheDownstreamJointAndTheBracket) {
  const std::vector<AssemblyPart> parts = {box("base", 1.0), box("bracket", 0.5), box("link", 1.0),
                                           box("small_bracket", 0.1)};
  struct Case {
    const char* what;
    JointPrediction up, down;
    bool with_parts;
    int demoted;
  };
  auto down_with = [](auto change) {
    JointPrediction j = hinge("bracket", "link", {0, 0, 0.1});
    change(j);
    return j;
  };
  const JointPrediction up = hinge("base", "bracket", {0, 0, 0});
  JointPrediction fixed_up = up;
  fixed_up.kind = JointKind::FIXED;
  const Case cases[] = {
      {"substantial bracket, substantial child", up, hinge("bracket", "link", {0, 0, 0.1}), true, 1},
      {"small bracket", hinge("base", "small_bracket", {0, 0, 0}), hinge("small_bracket", "link", {0, 0, 0.1}),
       true, 0},
      {"small bracket, no parts", hinge("base", "small_bracket", {0, 0, 0}),
       hinge("small_bracket", "link", {0, 0, 0.1}), false, 1},
      {"bearing child", up, hinge("bracket", "Bearing_6202_1", {0, 0, 0.1}), false, 0},
      {"screw child", up, hinge("bracket", "M3x8 screw", {0, 0, 0.1}), false, 0},
      {"mimic", up, down_with([](auto& j) { j.mimic = std::make_pair("bracket", 1.0); }), false, 0},
      {"prismatic", up, down_with([](auto& j) { j.kind = JointKind::PRISMATIC; }), false, 0},
      {"declared", up, down_with([](auto& j) { j.source = "step:ap242-revolute"; }), false, 0},
      {"fixed upstream", fixed_up, hinge("bracket", "link", {0, 0, 0.1}), false, 0},
      {"2 mm off the line", up, hinge("bracket", "link", {0.002, 0, 0.1}), false, 1},
      {"2.1 mm off the line", up, hinge("bracket", "link", {0.0021, 0, 0.1}), false, 0},
      {"side by side", up, hinge("bracket", "link", {0.01, 0, 0.1}), false, 0},
  };
  for (const Case& c : cases) {
    std::vector<JointPrediction> joints = {c.up, c.down};
    EXPECT_EQ(collapse_series_coaxial(joints, c.with_parts ? parts : std::vector<AssemblyPart>{}), c.demoted)
        << c.what;
    EXPECT_EQ(joints[0].kind, c.up.kind) << c.what;
  }

  // A cycle that no root reaches is left alone.
  std::vector<JointPrediction> cycle = {hinge("A", "B", {0, 0, 0}), hinge("B", "A", {0, 0, 0.1})};
  EXPECT_EQ(collapse_series_coaxial(cycle), 0);
  std::vector<JointPrediction> none;
  EXPECT_EQ(collapse_series_coaxial(none), 0);
}

// Two hinges in series a few millimetres apart across a forearm stand on
// two lines; a millimetre apart they are one. The forearm built at a third
// of its size keeps both answers: its lines are as far apart for its size.
TEST(SeriesCoaxial, LinesApartForThePartsSizeAtAnySize) {
  struct Case {
    const char* what;
    double off;
    int demoted;
  };
  const Case cases[] = {{"5 mm off across the forearm", 0.005, 0}, {"1 mm off across the forearm", 0.001, 1}};
  for (const double size : {1.0, 1.0 / 3.0})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at size " + std::to_string(size));
      const std::vector<AssemblyPart> parts = {box("upper_arm", 0.15 * size), box("forearm", 0.15 * size),
                                               box("hand", 0.15 * size)};
      std::vector<JointPrediction> joints = {hinge("upper_arm", "forearm", {0, 0, 0}),
                                             hinge("forearm", "hand", {c.off * size, 0, 0.1 * size})};
      EXPECT_EQ(collapse_series_coaxial(joints, parts), c.demoted);
      EXPECT_EQ(joints[1].kind, c.demoted ? JointKind::FIXED : JointKind::REVOLUTE);
    }
}

TEST(SeriesCoaxial, AHingeOnAShellYieldsToTheOneBelowIt) {
  // A round drive read as turning in the shell it sits in, and again where
  // the leg turns on it: the shell holds no bearing, so the hinge below
  // stays. Declared joints and a structural parent keep the usual choice.
  struct Case {
    const char* what;
    std::string shell, up_source;
    bool upstream_kept;
  };
  const Case cases[] = {
      {"a geometric hinge on a shell", "Bottom_Shell", "geometric:whole-symmetry", false},
      {"a geometric hinge on a frame", "frame", "geometric:whole-symmetry", true},
      {"a declared hinge on a shell", "Bottom_Shell", "step:ap242-revolute", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {box(c.shell, 1.0), box("drive", 0.5), box("hip", 1.0)};
    std::vector<JointPrediction> joints = {
        hinge(c.shell, "drive", {0, 0, 0}, {1, 0, 0}, 0.85, c.up_source),
        hinge("drive", "hip", {0.1, 0, 0}, {1, 0, 0}, 0.77, "geometric:interface-symmetry")};
    EXPECT_EQ(collapse_series_coaxial(joints, parts), 1);
    if (c.upstream_kept) {
      EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
      expect_demoted(joints[1], "collapse:series-coaxial");
    } else {
      expect_demoted(joints[0], "collapse:series-coaxial");
      EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
    }
  }
}

TEST(SeriesCoaxial, EqualRecordsAreWalkedByPosition) {
  // Two equal upstream joints into one part: each is processed, the joint
  // below is compared with both and demoted once.
  std::vector<JointPrediction> joints = {hinge("A", "B", {0, 0, 0}), hinge("A", "B", {0, 0, 0}),
                                         hinge("B", "C", {0, 0, 0.1})};
  EXPECT_EQ(collapse_series_coaxial(joints), 1);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
}

}  // namespace
}  // namespace kinemora::joints
