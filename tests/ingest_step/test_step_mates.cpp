#include <cmath>

#include <gtest/gtest.h>

#include "kinemora/ingest/step/step_kinematics.hpp"
#include "kinemora/ingest/step/step_mates.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "step_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using kinemora::JointKind;
using kinemora::Triple;
using kinemora::joints::NativeMate;
using kinemora::testing::TempDir;
using namespace kinemora::ingest::step;
namespace fx = kinemora::testing::step;

void expect_triple(const std::optional<Triple>& got, const Triple& expected, double tol = 1e-12) {
  ASSERT_TRUE(got);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*got)[i], expected[i], tol) << i;
}

TEST(StepMates, ReadsARevolutePairAtItsPlacement) {
  const std::string flat = fx::pair_entities("REVOLUTE_PAIR", "10.,20.,30.", "0.,0.,2.");
  const std::string spread = "#101 = CARTESIAN_POINT ( '' ,\n ( 10., 20.,\n 30. ) ) ;\n#102=DIRECTION('',(0.,0.,2.));\n"
                             "#103=DIRECTION('',(1.,0.,0.));\n#104=AXIS2_PLACEMENT_3D('',#101,\n#102,#103);\n"
                             "#105 = Revolute_Pair(\n'hinge',\n'hinge',$,#104,#104,$)\n;\n";
  for (const std::string& text : {flat, spread}) {
    const auto mates = mates_from_text(text);
    ASSERT_EQ(mates.size(), 1u) << text;
    EXPECT_EQ(mates[0].kind, JointKind::REVOLUTE);
    EXPECT_EQ(mates[0].pair_type, "revolute_pair");
    expect_triple(mates[0].world_origin, {0.01, 0.02, 0.03});  // millimetres when no unit is declared
    expect_triple(mates[0].world_axis, {0, 0, 1});
  }
}

TEST(StepMates, MapsEveryPairTypeToItsJointKind) {
  const std::vector<std::pair<std::string, std::optional<JointKind>>> cases = {
      {"REVOLUTE_PAIR", JointKind::REVOLUTE},     {"PRISMATIC_PAIR", JointKind::PRISMATIC},
      {"CYLINDRICAL_PAIR", JointKind::REVOLUTE},  {"SCREW_PAIR", JointKind::REVOLUTE},
      {"SPHERICAL_PAIR", JointKind::FIXED},       {"PLANAR_PAIR", JointKind::PRISMATIC},
      {"UNIVERSAL_PAIR", JointKind::REVOLUTE},    {"REVOLUTE_PAIR_WITH_RANGE", std::nullopt},
      {"GEAR_PAIR", std::nullopt},
  };
  std::string text;
  int base = 100;
  for (const auto& [type, kind] : cases) text += fx::pair_entities(type, "0.,0.,0.", "0.,0.,1.", base += 10);
  // A complex instance holding a pair is not a pair instance.
  text += "#900=(REVOLUTE_PAIR('x','x',$,#104,#104,$) KINEMATIC_PAIR());\n";
  std::vector<std::string> expected_types;
  for (const auto& [type, kind] : cases)
    if (kind) expected_types.push_back([](std::string t) {
      for (char& c : t) c = static_cast<char>(std::tolower(c));
      return t;
    }(type));
  const auto mates = mates_from_text(text);
  ASSERT_EQ(mates.size(), expected_types.size());
  std::size_t i = 0;
  for (const auto& [type, kind] : cases) {
    if (!kind) continue;
    EXPECT_EQ(mates[i].pair_type, expected_types[i]);
    EXPECT_EQ(mates[i].kind, *kind) << type;
    ++i;
  }
}

TEST(StepMates, PlacementSearchStopsAfterTwoHops) {
  const std::string placement = "#1=CARTESIAN_POINT('',(1.,2.,3.));#2=DIRECTION('',(0.,1.,0.));"
                                "#3=AXIS2_PLACEMENT_3D('',#1,#2,$);";
  // pair -> #10 -> placement: found; pair -> #20 -> #21 -> placement: not found.
  const std::string text = placement + "#10=JOINT_LINK('',#3);#20=JOINT_LINK('',#21);#21=JOINT_LINK('',#3);"
                                       "#30=PRISMATIC_PAIR('a',#10);#31=PRISMATIC_PAIR('b',#20);";
  const auto mates = mates_from_text(text);
  ASSERT_EQ(mates.size(), 2u);
  expect_triple(mates[0].world_origin, {0.001, 0.002, 0.003});
  expect_triple(mates[0].world_axis, {0, 1, 0});
  EXPECT_EQ(mates[1].world_origin, std::nullopt);
  EXPECT_EQ(mates[1].world_axis, std::nullopt);
}

TEST(StepMates, ReadsNumbersAndReferencesByTheExchangeRules) {
  struct Case {
    std::string point, direction;
    std::optional<Triple> origin, axis;
  };
  const std::vector<Case> cases = {
      {"1.E2,-2.5e-1,3", "0.,0.,1.", Triple{0.1, -0.00025, 0.003}, Triple{0, 0, 1}},
      {"+1.,0.,0.", "0.,0.,1.", std::nullopt, Triple{0, 0, 1}},  // a leading "+" spoils the triple
      {".5,0.,0.", "0.,0.,1.", std::nullopt, Triple{0, 0, 1}},   // so does a leading "."
      {"1.,2.", "0.,0.,1.", std::nullopt, Triple{0, 0, 1}},      // two coordinates: no origin
      {"1.,2.,3.", "0.,0.,0.", Triple{0.001, 0.002, 0.003}, std::nullopt},  // zero direction: no axis
  };
  for (const auto& c : cases) {
    const auto mates = mates_from_text(fx::pair_entities("REVOLUTE_PAIR", c.point, c.direction));
    ASSERT_EQ(mates.size(), 1u);
    if (c.origin) expect_triple(mates[0].world_origin, *c.origin);
    else EXPECT_EQ(mates[0].world_origin, std::nullopt) << c.point;
    if (c.axis) expect_triple(mates[0].world_axis, *c.axis);
    else EXPECT_EQ(mates[0].world_axis, std::nullopt) << c.direction;
  }

  // A repeated id: the later instance counts, at the place of the first.
  // Undefined references are skipped; a "#12" inside a quoted name is a reference.
  const std::string text = "#5=REVOLUTE_PAIR('first',#99);#6=PLANAR_PAIR('#4',#98);" +
                           fx::pair_entities("SCREW_PAIR", "1.,1.,1.", "1.,0.,0.", 0) + "#5=SPHERICAL_PAIR('again',#99);";
  const auto mates = mates_from_text(text);
  ASSERT_EQ(mates.size(), 2u);
  EXPECT_EQ(mates[0].pair_type, "spherical_pair");
  EXPECT_EQ(mates[1].pair_type, "planar_pair");
  expect_triple(mates[1].world_origin, {0.001, 0.001, 0.001});
}

TEST(StepMates, CoordinatesFollowTheDeclaredLengthUnit) {
  const std::string context_mm =
      "#50=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#51,#52)) REPRESENTATION_CONTEXT('',''));\n"
      "#51=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n"
      "#52=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));\n";
  const std::string context_m =
      "#50=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#52,#51)) REPRESENTATION_CONTEXT('',''));\n"
      "#51=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));\n"
      "#52=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));\n";
  // An inch as exporters write it, bare and typed.
  const std::string context_inch =
      "#50=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#51)) REPRESENTATION_CONTEXT('',''));\n"
      "#51=( CONVERSION_BASED_UNIT('INCH',#53) LENGTH_UNIT() NAMED_UNIT(#54) );\n"
      "#53=LENGTH_MEASURE_WITH_UNIT(25.4,#55);\n"
      "#55=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n";
  std::string context_typed_inch = context_inch;
  context_typed_inch.replace(context_typed_inch.find("(25.4,"), 6, "(LENGTH_MEASURE(25.4),");
  const std::vector<std::pair<std::string, double>> cases = {
      {"", 0.001}, {context_mm, 0.001}, {context_m, 1.0}, {context_inch, 0.0254}, {context_typed_inch, 0.0254}};
  for (const auto& [context, metres] : cases) {
    const auto mates = mates_from_text(context + fx::pair_entities("REVOLUTE_PAIR", "10.,20.,30.", "0.,0.,1."));
    ASSERT_EQ(mates.size(), 1u);
    expect_triple(mates[0].world_origin, {10 * metres, 20 * metres, 30 * metres}, 1e-12);
  }
}

TEST(StepMates, OnlyReadsStepFilesThatMentionPairs) {
  TempDir dir;
  const std::string pair = fx::pair_entities("REVOLUTE_PAIR", "10.,20.,30.", "0.,0.,1.");
  EXPECT_EQ(scan_step_mates(dir.write("a.STP", pair)).size(), 1u);
  EXPECT_EQ(scan_step_mates(dir.write("b.Step", pair)).size(), 1u);
  EXPECT_TRUE(scan_step_mates(dir.write("c.igs", pair)).empty());
  EXPECT_TRUE(scan_step_mates(dir.write("c", pair)).empty());
  EXPECT_TRUE(scan_step_mates(dir / "missing.step").empty());
  std::filesystem::create_directories(dir / "folder.step");
  EXPECT_TRUE(scan_step_mates(dir / "folder.step").empty());
  EXPECT_TRUE(scan_step_mates(dir.write("plain.step", "#1=CARTESIAN_POINT('',(0.,0.,0.));")).empty());
  EXPECT_TRUE(scan_step_mates(dir.write("comment.step", "/* no revolute_pair here */")).empty());
  // Bytes that are not UTF-8 are dropped before the scan.
  EXPECT_EQ(scan_step_mates(dir.write("latin1.step", "#7=CARTESIAN_POINT('\xe9',(1.,1.,1.));\n" + pair)).size(), 1u);

  // The kernel of this build offers no kinematics tool: no pairs from it.
  EXPECT_FALSE(kinematics_available());
  EXPECT_TRUE(scan_step_kinematics(dir / "a.STP").empty());
}

TEST(StepMates, ScansUnterminatedInstancesInLinearTime) {
  // Hundreds of thousands of instance heads that never close, and one pair:
  // a matcher that retried each head against the rest of the text would take
  // hours here.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "#" + std::to_string(i) + "=A_PAIR(";
  EXPECT_TRUE(mates_from_text(text).empty());
  text = fx::pair_entities("REVOLUTE_PAIR", "1.,2.,3.", "0.,0.,1.", 1000000) + text;
  EXPECT_EQ(mates_from_text(text).size(), 1u);
  // Complex instance heads nested inside one another, all closed by the one
  // terminator at the end: each would otherwise span the rest of the text.
  std::string nested = fx::pair_entities("REVOLUTE_PAIR", "1.,2.,3.", "0.,0.,1.", 1000000);
  for (int i = 0; i < 200000; ++i) nested += "#" + std::to_string(i) + "=(";
  nested += "LENGTH_UNIT() SI_UNIT($,.METRE.));";
  EXPECT_EQ(mates_from_text(nested).size(), 1u);
}

TEST(StepMates, UnitsWithManyReferencesResolveOnce) {
  // A conversion unit listing 400 distinct measures that each point back at
  // the unit itself: followed four hops deep without memory this is 400^4
  // lookups; remembered, it is a few thousand. The unit never resolves, so
  // the default millimetre holds.
  std::string refs, measures;
  for (int i = 0; i < 400; ++i) {
    refs += (i ? ",#" : "#") + std::to_string(100 + i);
    measures += "#" + std::to_string(100 + i) + "=LENGTH_MEASURE_WITH_UNIT(25.4,#51);\n";
  }
  const std::string context =
      "#50=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#51)) REPRESENTATION_CONTEXT('',''));\n"
      "#51=( CONVERSION_BASED_UNIT('ODD',(" + refs + ")) LENGTH_UNIT() NAMED_UNIT(*) );\n" + measures;
  const auto mates = mates_from_text(context + fx::pair_entities("REVOLUTE_PAIR", "10.,20.,30.", "0.,0.,1."));
  ASSERT_EQ(mates.size(), 1u);
  expect_triple(mates[0].world_origin, {0.010, 0.020, 0.030}, 1e-12);
}

// An OpenCASCADE-written part in `unit`, with a revolute pair about the
// vertical axis through (30, 30, 0) mm appended to its exchange text.
std::filesystem::path hinge_with_pair(const TempDir& dir, const std::string& name, const std::string& unit,
                                      double mm_per_unit) {
  fx::Doc d;
  d.part(fx::cut(fx::box(0, 0, 0, 60, 60, 20), fx::cylinder(30, 30, -1, 5.2, 22)), "base");
  const auto path = dir / name;
  d.write_step(path, unit);
  fx::append_entities(path, fx::pair_entities("REVOLUTE_PAIR", fx::coordinates({30, 30, 0}, 1.0 / mm_per_unit),
                                               "0.,0.,1.", 900000));
  return path;
}

TEST(StepMates, APairInAnInchFileLandsWhereItDoesInAMillimetreFile) {
  TempDir dir;
  for (const auto& [unit, mm_per_unit] : {std::pair<std::string, double>{"MM", 1.0}, {"INCH", 25.4}}) {
    const auto path = hinge_with_pair(dir, "hinge_" + unit + ".step", unit, mm_per_unit);
    const auto mates = scan_step_mates(path);
    ASSERT_EQ(mates.size(), 1u) << unit;
    expect_triple(mates[0].world_origin, {0.03, 0.03, 0.0}, 1e-9);
    expect_triple(mates[0].world_axis, {0, 0, 1});
    // The appended pair does not disturb the geometry read.
    EXPECT_EQ(kinemora::ingest::load_step_assembly(path).size(), 1u) << unit;
  }
}

}  // namespace
