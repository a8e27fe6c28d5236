// Mechanism detectors and the mobility count: gear and gripper mimic
// couplings, fork-lift slides, the Grübler–Kutzbach figure.
#include <gtest/gtest.h>

#include <cmath>

#include "kinemora/joints/fork.hpp"
#include "kinemora/joints/gears.hpp"
#include "kinemora/joints/gripper.hpp"
#include "kinemora/joints/mobility.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

// The defaults give a z-axis hinge at the origin whose source the detectors may overwrite or tag.
// Tests that need a declared joint replace the source afterwards.
JointPrediction joint(const std::string& p, const std::string& c, JointKind kind = JointKind::REVOLUTE,
                      const Triple& at = {0, 0, 0}, const Triple& axis = {0, 0, 1}, double confidence = 0.6,
                      const std::string& source = "brep:coaxial-pair") {
  return kinemora::testing::joint(p, c, kind).axis_if_moving(axis).at(at).confidence(confidence).source(source);
}

// A part whose only B-rep cylinder is a gear rim of `radius` about +z at `at`.
AssemblyPart gear(const std::string& name, const Triple& at, double radius, const Triple& dir = {0, 0, 1}) {
  // The box is centred on `at` in x and y and 10 mm thick along z whatever `dir` says, so tilting
  // a gear turns its cylinders and not its mesh.
  AssemblyPart p{testing::box_part_mesh(name, {at[0] - radius, at[1] - radius, at[2]},
                                        {at[0] + radius, at[1] + radius, at[2] + 0.01}),
                 -1};
  p.mesh.brep = BRepFeatures{};
  // The bore has a hundredth of the rim's area. Reading bores in place of rims would give the same
  // ratio but not the same mesh: for radii 0.02 and 0.03 the bores add up to 0.015, far from the
  // centre distance of 0.05.
  p.mesh.brep->cylinders.push_back({at, dir, radius * 0.3, 1e-5});  // bore, smaller area
  p.mesh.brep->cylinders.push_back({at, dir, radius, 1e-3});
  return p;
}

TEST(GearMimics, ExternalAndInternalMeshesAndTheirTolerances) {
  struct Case {
    const char* what;
    double r1, r2, centre_distance, axial;
    double tilt_deg;
    // Signed turns of the second gear per turn of the first; empty when the pair must stay
    // uncoupled.
    std::optional<double> multiplier;
  };
  // External gears need a centre distance near r1 + r2 and get -r1/r2; internal ones need |r1 -
  // r2| and get +r1/r2, so 0.05 and 0.02 at 0.03 apart give 2.5. With 0.1 and 0.005 at 0.1 apart,
  // the sum 0.105 and the difference 0.095 both lie within tolerance, and the negative ratio shows
  // that external wins. The axial offsets 0.027 and 0.033 are 0.9 and 1.1 times the larger radius,
  // 0.03.
  const Case cases[] = {
      {"external", 0.02, 0.03, 0.05, 0.0, 0.0, -0.02 / 0.03},
      {"8 % off", 0.02, 0.03, 0.054, 0.0, 0.0, -0.02 / 0.03},
      {"15 % off", 0.02, 0.03, 0.0575, 0.0, 0.0, std::nullopt},
      {"ring before pinion", 0.05, 0.02, 0.03, 0.0, 0.0, 2.5},
      {"pinion before ring", 0.02, 0.05, 0.03, 0.0, 0.0, 0.4},
      {"both hold: external decides", 0.1, 0.005, 0.1, 0.0, 0.0, -20.0},
      {"equal radii on one axis", 0.02, 0.02, 0.0, 0.0, 0.0, std::nullopt},
      {"axes 5 deg apart", 0.02, 0.03, 0.05, 0.0, 5.0, -0.02 / 0.03},
      {"axes 7 deg apart", 0.02, 0.03, 0.05, 0.0, 7.0, std::nullopt},
      {"axes opposite within 5 deg", 0.02, 0.03, 0.05, 0.0, 175.0, -0.02 / 0.03},
      {"0.9 radii along the axis", 0.02, 0.03, 0.05, 0.027, 0.0, -0.02 / 0.03},
      {"1.1 radii along the axis", 0.02, 0.03, 0.05, 0.033, 0.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const double t = c.tilt_deg * M_PI / 180.0;
    const std::vector<AssemblyPart> parts = {gear("g1", {0, 0, 0}, c.r1),
                                             gear("g2", {c.centre_distance, 0, c.axial}, c.r2,
                                                  {std::sin(t), 0, std::cos(t)})};
    // The joint origins lie far from both gears and the parents differ, so a coupling can only
    // come from the parts' cylinders, not from where the joints sit or what they hang on.
    std::vector<JointPrediction> joints = {joint("frame", "g1", JointKind::REVOLUTE, {9, 9, 9}),
                                           joint("plate", "g2", JointKind::CONTINUOUS, {7, 7, 7})};
    // The earlier joint leads and must come through untouched; only the later one is rewritten.
    const JointPrediction leader_before = joints[0];
    EXPECT_EQ(detect_gear_mimics(parts, joints), c.multiplier ? 1 : 0) << c.what;
    EXPECT_EQ(joints[0], leader_before) << c.what;
    if (!c.multiplier) {
      EXPECT_FALSE(joints[1].mimic) << c.what;
      continue;
    }
    ASSERT_TRUE(joints[1].mimic) << c.what;
    EXPECT_EQ(joints[1].mimic->first, "g1") << c.what;
    EXPECT_NEAR(joints[1].mimic->second, *c.multiplier, 1e-12) << c.what;
    EXPECT_EQ(joints[1].source, "gear:mimic") << c.what;
  }
}

TEST(GearMimics, GreedyPairingKindsAndDeclaredSources) {
  // A meshes B and C; C meshes B: A leads B, C stays; a second run couples C to A.
  const std::vector<AssemblyPart> parts = {gear("A", {0, 0, 0}, 0.02), gear("B", {0.05, 0, 0}, 0.03),
                                           gear("C", {0.0, 0.05, 0}, 0.03), gear("P", {-0.04, 0, 0}, 0.02),
                                           gear("Q", {-0.08, 0, 0}, 0.02)};
  // A's rim reaches both B and C: 0.02 + 0.03 equals the 0.05 to each centre. A run still returns
  // 1, because a gear joins at most one new pair per run. The next run passes over B, already a
  // follower, and lets A lead again.
  std::vector<JointPrediction> joints = {joint("f", "A"), joint("f", "B", JointKind::REVOLUTE), joint("f", "C")};
  joints[1].source = "human";  // declared: coupled, keeps its source
  EXPECT_EQ(detect_gear_mimics(parts, joints), 1);
  EXPECT_EQ(joints[1].mimic->first, "A");
  EXPECT_EQ(joints[1].source, "human");
  EXPECT_FALSE(joints[2].mimic);
  EXPECT_EQ(detect_gear_mimics(parts, joints), 1);
  EXPECT_EQ(joints[2].mimic->first, "A");

  // Other kinds, an earlier mimic, a missing part and plane-only features.
  for (JointKind k : {JointKind::PRISMATIC, JointKind::FIXED, JointKind::SPHERICAL, JointKind::SCREW}) {
    // P and Q do mesh, 0.04 apart with radii of 0.02 each, so the joint kind alone is what
    // prevents the coupling here.
    std::vector<JointPrediction> js = {joint("f", "P"), joint("f", "Q", k)};
    EXPECT_EQ(detect_gear_mimics(parts, js), 0);
  }
  std::vector<JointPrediction> premimic = {joint("f", "P"), joint("f", "Q")};
  // A follower keeps the leader it has, even one named X that is no part here, and the joint is
  // not counted again.
  premimic[1].mimic = std::make_pair("X", 2.0);
  EXPECT_EQ(detect_gear_mimics(parts, premimic), 0);
  std::vector<AssemblyPart> flat = parts;
  // Index 4 is Q. Its B-rep features stay present but hold no cylinder, which is a different case
  // from a part with no features at all.
  flat[4].mesh.brep->cylinders.clear();
  // The first joint's child names no part and has to be skipped without disturbing the pair behind
  // it. The list is reused below, which works because the runs returning 0 leave it unchanged.
  std::vector<JointPrediction> js = {joint("f", "nowhere"), joint("f", "P"), joint("f", "Q")};
  EXPECT_EQ(detect_gear_mimics(flat, js), 0);
  std::vector<AssemblyPart> zero = parts;
  zero[4].mesh.brep->cylinders.back().radius = 0.0;  // never a ratio through zero
  // The bore is zeroed along with the rim, so Q offers no other radius to fall back on.
  zero[4].mesh.brep->cylinders.front().radius = 0.0;
  EXPECT_EQ(detect_gear_mimics(zero, js), 0);
  EXPECT_EQ(detect_gear_mimics(parts, js), 1);  // the same joints with P and Q as they mesh
}

TEST(GripperMimics, GroupsLeadersSignsAndTags) {
  // Two finger hinges 40 mm apart with opposite axes; a third 41 mm away.
  std::vector<JointPrediction> joints = {
      joint("gripper_base", "finger_l", JointKind::REVOLUTE, {0, 0, 0}, {0, 0, 1}, 0.9),
      joint("gripper_base", "finger_r", JointKind::CONTINUOUS, {0.04, 0, 0}, {0, 0, -1}, 0.6, "brep:servo-output"),
      joint("gripper_base", "finger_far", JointKind::REVOLUTE, {0, 0.041, 0}),
      joint("palm", "finger_x", JointKind::REVOLUTE, {0, 0, 0}),  // another parent
      joint("gripper_base", "pad", JointKind::FIXED),
  };
  // Unlike the gear detector, this one replaces an earlier mimic: "old" with 2.0 gives way to
  // finger_r with -1.0. The spacing limit is tight too, since hinges 40 mm apart couple and 41 mm
  // apart do not.
  joints[0].mimic = std::make_pair("old", 2.0);
  EXPECT_EQ(couple_gripper_mimics(joints), 1);
  // The servo-tagged hinge leads over the more confident one.
  EXPECT_FALSE(joints[1].mimic);
  EXPECT_EQ(joints[1].actuated, true);
  EXPECT_EQ(joints[1].kind, JointKind::CONTINUOUS);
  // The pair holds the leader's child name and a multiplier of 1 or -1, negative here because the
  // two axes point opposite ways.
  EXPECT_EQ(joints[0].mimic, std::make_pair(std::string("finger_r"), -1.0));
  EXPECT_EQ(joints[0].actuated, false);
  EXPECT_EQ(joints[0].source, "brep:coaxial-pair+mimic");
  EXPECT_EQ(joints[0].confidence, 0.9);
  EXPECT_FALSE(joints[2].mimic);
  EXPECT_FALSE(joints[3].mimic);

  // A second run changes nothing.
  const auto once = joints;
  // The count covers the couplings that stand, not the changes made, so it is 1 again. Comparing
  // the whole list also shows that "+mimic" is not appended to the source a second time.
  EXPECT_EQ(couple_gripper_mimics(joints), 1);
  EXPECT_EQ(joints, once);
}

TEST(GripperMimics, LeaderPreferenceAndWhatIsNeverTouched) {
  struct Case {
    const char* what;
    std::string child_a, child_b;
    double conf_a, conf_b;
    std::string leader;
  };
  // A horn in the name outranks confidence, 0.3 against 0.9. Confidence decides next, and list
  // order settles a tie.
  const Case cases[] = {
      {"more confident leads", "link_a", "link_b", 0.5, 0.8, "link_b"},
      {"equal: the earlier", "link_a", "link_b", 0.7, 0.7, "link_a"},
      {"a horn leads", "link_a", "Servo_Horn_2", 0.9, 0.3, "Servo_Horn_2"},
  };
  for (const Case& c : cases) {
    std::vector<JointPrediction> joints = {
        joint("bracket", c.child_a, JointKind::REVOLUTE, {0, 0, 0}, {0, 0, 1}, c.conf_a),
        joint("bracket", c.child_b, JointKind::REVOLUTE, {0.01, 0, 0}, {0, 0, 1}, c.conf_b)};
    EXPECT_EQ(couple_gripper_mimics(joints), 1) << c.what;
    // The leader can be either entry, so the follower is picked as the one whose child is not the
    // expected leader.
    const auto& follower = joints[0].child == c.leader ? joints[1] : joints[0];
    EXPECT_EQ(follower.mimic, std::make_pair(c.leader, 1.0)) << c.what;
  }

  // No token, a zero axis, and a declared hinge are left alone.
  std::vector<JointPrediction> plain = {joint("bracket", "a"), joint("bracket", "b", JointKind::REVOLUTE, {0.01, 0, 0})};
  // Parent, spacing and equal confidences match the coupled cases above, so only the child names
  // make the difference.
  EXPECT_EQ(couple_gripper_mimics(plain), 0);
  std::vector<JointPrediction> zero = {joint("gripper", "a"), joint("gripper", "b", JointKind::REVOLUTE, {0, 0, 0}, {0, 0, 0})};
  // A zero axis has no direction to compare, so neither a sign nor a parallel test could be had
  // from it.
  EXPECT_EQ(couple_gripper_mimics(zero), 0);
  std::vector<JointPrediction> declared = {joint("gripper", "a"), joint("gripper", "b")};
  // A declared hinge takes no part here, as follower or as leader, whereas the gear detector does
  // couple a declared joint and merely keeps its source.
  declared[1].source = "step:ap242-revolute";
  EXPECT_EQ(couple_gripper_mimics(declared), 0);
  EXPECT_FALSE(declared[0].mimic || declared[1].mimic);
}

TEST(ForkLift, Names) {
  // Fork words match anywhere in a name, which is why "sentinel_bracket" passes: it contains
  // "tine". The lift names are stricter and must stand as whole words.
  for (const char* yes : {"Fork_Left", "TINE-2", "tyne", "Pallet", "sentinel_bracket", "lift_plate", "Lift Table",
                          "liftplatform", "main lift plate"})
    EXPECT_TRUE(is_fork_name(yes)) << yes;
  // A rail, cylinder, guide or hydraulic word overrules the fork word. For lift names an
  // underscore joins words, so "main lift plate" passes while "main_lift_plate" and "lift_table_2"
  // do not.
  for (const char* no : {"fork_rail", "Hydraulic fork", "fork_cylinder", "fork_guide", "lift_table_2",
                         "main_lift_plate", "lift_plates", "lift-table", ""})
    EXPECT_FALSE(is_fork_name(no)) << no;
  std::vector<AssemblyPart> parts;
  for (const char* n : {"mast", "Rail_Left", "elevator", "fork_l", "fork_cylinder", "chain", ""})
    parts.push_back({PartMesh{n, {}, {}}, -1});
  // Candidates reach wider than fork names, taking in masts, rails and elevators, yet
  // "fork_cylinder" stays out here too.
  EXPECT_EQ(fork_lift_candidate_names(parts), (std::set<std::string>{"mast", "Rail_Left", "elevator", "fork_l"}));
}

// `x` only sets the columns side by side. Equal `z0` and `z1` make a part that has vertices but no
// height, as the flat cases need.
AssemblyPart column(const std::string& name, double z0, double z1, double x = 0) {
  return {testing::box_part_mesh(name, {x, 0, z0}, {x + 0.1, 0.1, z1}), -1};
}

TEST(ForkLift, ForksSlideWithTheirCarriersTravel) {
  struct Case {
    const char* what;
    std::vector<AssemblyPart> parts;
    std::optional<Triple> up;
    Triple axis;
    double stroke;
  };
  const AssemblyPart fork = column("fork_left", 0.0, 0.05, 1.0);
  // The stroke is the carrier's height along up, capped at half the assembly's: 1.5 becomes 1.0
  // under a 2 m assembly, and 0.6 stays. A flat or absent carrier falls back to 0.4 of the
  // assembly, 0.8. An absent or zero up vector means z; {0, 2, 0} is normalised, and along y each
  // column spans 0.1, so the cap gives 0.05.
  const Case cases[] = {
      {"1.5 m upright in a 2 m assembly", {column("ground", 0, 2.0, 5), column("upright", 0, 1.5), fork}, std::nullopt,
       {0, 0, 1}, 1.0},
      {"0.6 m upright", {column("ground", 0, 2.0, 5), column("upright", 0, 0.6), fork}, Triple{0, 0, 0}, {0, 0, 1}, 0.6},
      {"flat upright", {column("ground", 0, 2.0, 5), column("upright", 0.3, 0.3), fork}, std::nullopt, {0, 0, 1}, 0.8},
      {"upright not a part", {column("ground", 0, 2.0, 5), fork}, std::nullopt, {0, 0, 1}, 0.8},
      {"no height along up", {column("ground", 0, 2.0, 5), column("upright", 0, 1.5), fork}, Triple{0, 2, 0},
       {0, 1, 0}, 0.05},
  };
  for (const Case& c : cases) {
    std::vector<JointPrediction> joints = {joint("upright", "fork_left", JointKind::FIXED)};
    // The low confidence must rise to 0.7, and the actuated flag set next must survive the change
    // of kind.
    joints[0].confidence = 0.4;
    joints[0].actuated = false;
    EXPECT_EQ(detect_fork_lift(c.parts, joints, c.up), (std::vector<std::string>{"fork_left"})) << c.what;
    const auto& j = joints[0];
    EXPECT_EQ(j.kind, JointKind::PRISMATIC) << c.what;
    EXPECT_EQ(*j.axis, c.axis) << c.what;
    EXPECT_NEAR(j.limits->second, c.stroke, 1e-9) << c.what;
    EXPECT_EQ(j.limits->first, 0.0) << c.what;
    EXPECT_EQ(j.source, "geom:fork-lift") << c.what;
    EXPECT_EQ(j.confidence, 0.7) << c.what;
    EXPECT_EQ(j.actuated, false) << c.what;
  }

  // All vertices in one plane normal to up: every stroke is 1 mm.
  const std::vector<AssemblyPart> flat = {column("upright", 0.2, 0.2), column("fork_left", 0.2, 0.2, 1.0)};
  // Carrier height and assembly height are both zero here, so without the 1 mm floor the limits
  // would run from 0 to 0.
  std::vector<JointPrediction> joints = {joint("upright", "fork_left", JointKind::FIXED)};
  detect_fork_lift(flat, joints, std::nullopt);
  EXPECT_EQ(joints[0].limits->second, 0.001);
}

TEST(ForkLift, MastAndCarriageSlideAndTheForksRideAlong) {
  const std::vector<AssemblyPart> parts = {column("chassis", 0, 0.5), column("mast", 0, 2.0, 1),
                                           column("carriage", 0, 0.4, 2), column("fork_l", 0, 0.05, 3),
                                           column("fork_r", 0, 0.05, 4)};
  // The fixed forks hang on a carriage that itself slides on the mast. The travel belongs to the
  // joints above them; sliding the forks as well would count the same lift twice.
  std::vector<JointPrediction> joints = {
      joint("chassis", "mast", JointKind::FIXED), joint("mast", "carriage", JointKind::FIXED, {}, {}, 0.95),
      joint("carriage", "fork_l", JointKind::FIXED), joint("carriage", "fork_r", JointKind::FIXED)};
  auto names = detect_fork_lift(parts, joints, std::nullopt);
  // Sorted because the order in which slides are reported is not part of what is checked.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"carriage", "mast"}));
  EXPECT_EQ(joints[0].kind, JointKind::PRISMATIC);
  EXPECT_NEAR(joints[0].limits->second, 0.5, 1e-9);  // the chassis' height
  EXPECT_EQ(joints[1].kind, JointKind::PRISMATIC);
  EXPECT_NEAR(joints[1].limits->second, 1.0, 1e-9);  // the mast's, capped at half the assembly
  EXPECT_EQ(joints[1].confidence, 0.95);
  EXPECT_EQ(joints[2].kind, JointKind::FIXED);
  EXPECT_EQ(joints[3].kind, JointKind::FIXED);

  // A fork carriage that is itself a fork: listed once.
  const std::vector<AssemblyPart> frame = {column("frame", 0, 1.0), column("fork_carriage", 0, 0.3, 1),
                                           column("tine", 0, 0.05, 2)};
  // The carriage qualifies both by its own fork name and as the carrier of the tine, so it is
  // reached by two routes and must still be reported once.
  std::vector<JointPrediction> js = {joint("frame", "fork_carriage", JointKind::FIXED),
                                     joint("fork_carriage", "tine", JointKind::FIXED)};
  EXPECT_EQ(detect_fork_lift(frame, js, std::nullopt), (std::vector<std::string>{"fork_carriage"}));

  // Movable fork joints, forks without vertices or not among the parts, and no forks at all.
  std::vector<AssemblyPart> hollow = {column("upright", 0, 1.0), {PartMesh{"fork_a", {}, {}}, -1}};
  // fork_a is a part without vertices, while fork_b and fork_c are not among the parts, and fork_c
  // already turns. None may change, so the whole list is compared afterwards.
  std::vector<JointPrediction> untouched = {joint("upright", "fork_a", JointKind::FIXED),
                                            joint("upright", "fork_b", JointKind::FIXED),
                                            joint("upright", "fork_c", JointKind::REVOLUTE)};
  const auto before = untouched;
  EXPECT_TRUE(detect_fork_lift(hollow, untouched, std::nullopt).empty());
  EXPECT_EQ(untouched, before);
  std::vector<JointPrediction> empty;
  EXPECT_TRUE(detect_fork_lift(hollow, empty, std::nullopt).empty());
}

TEST(Mobility, GrueblerCounts) {
  // Default-built parts are enough because only their number enters the formula; the joints' names
  // need not match them.
  auto parts = [](int n) { return std::vector<AssemblyPart>(static_cast<std::size_t>(n)); };
  const Triple z{0, 0, 1}, mz{0, 0, -1};
  auto rev = [](const Triple& axis) { return joint("a", "b", JointKind::REVOLUTE, {}, axis); };
  // A unit vector about 8 degrees off z, enough to stop the loop counting as planar.
  const double c99 = 0.99, s99 = std::sqrt(1 - 0.99 * 0.99);
  // The middle axis is reversed on purpose: opposite directions still count as parallel.
  const std::vector<JointPrediction> bar3 = {rev(z), rev(mz), rev(z)};
  struct Case {
    const char* what;
    int n_parts;
    std::vector<JointPrediction> tree, loops;
    // Fields in order: formula, mobility, links, joints, loops, movable joints, plausible.
    MobilityReport expected;
  };
  JointPrediction fixed = joint("a", "b", JointKind::FIXED);
  JointPrediction planar_joint = joint("a", "b", JointKind::PLANAR, {}, z);
  JointPrediction follower = rev(z);
  follower.mimic = std::make_pair("b", 1.0);
  JointPrediction no_axis = rev(z);
  no_axis.axis.reset();
  // The planar figure is 3(n - 1 - j) plus the joint freedoms, the spatial one 6(n - 1 - j) plus
  // them. A four-bar has n = 4 and j = 4, giving -3 + 4 = 1 or -6 + 4 = -2. The planar form needs
  // a loop, so the open chain of parallel hinges stays spatial: 0 + 3 = 3. The movable count takes
  // tree joints only and leaves out mimic followers, though a follower's freedom still adds to the
  // mobility. Zero is plausible for a single part but not for a loop.
  const Case cases[] = {
      {"single part", 1, {}, {}, {"spatial", 0, 1, 0, 0, 0, true}},
      {"open chain of 3 hinges", 4, bar3, {}, {"spatial", 3, 4, 3, 0, 3, true}},
      {"spherical and fixed", 3, {joint("a", "b", JointKind::SPHERICAL), fixed}, {}, {"spatial", 3, 3, 2, 0, 1, true}},
      {"two free bodies", 2, {}, {}, {"spatial", 6, 2, 0, 0, 0, true}},
      {"four-bar", 4, bar3, {rev(mz)}, {"planar", 1, 4, 4, 1, 3, true}},
      {"four-bar, one axis off", 4, bar3, {rev({s99, 0, c99})}, {"spatial", -2, 4, 4, 1, 3, false}},
      {"four-bar, no axes", 4, {no_axis, no_axis, no_axis}, {no_axis}, {"spatial", -2, 4, 4, 1, 3, false}},
      {"four-bar, one axis", 4, {no_axis, no_axis, no_axis}, {rev(z)}, {"spatial", -2, 4, 4, 1, 3, false}},
      {"four-bar, loop fixed", 4, bar3, {fixed}, {"planar", 0, 4, 4, 1, 3, false}},
      {"planar joint in a planar loop", 4, bar3, {planar_joint}, {"planar", 2, 4, 4, 1, 3, true}},
      {"mimic follower in a tree", 3, {rev(z), follower}, {}, {"spatial", 2, 3, 2, 0, 1, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_mobility(parts(c.n_parts), c.tree, c.loops), c.expected) << c.what;

  // A planar joint counted spatially frees 3.
  JointPrediction tilted = planar_joint;
  tilted.axis = Triple{1, 0, 0};
  // The final 6 is one freedom from each of the three hinges plus three from the planar joint, for
  // a total of 0. In a planar loop the same joint adds only 2.
  EXPECT_EQ(compute_mobility(parts(4), bar3, {tilted}).mobility, 6 * (4 - 1 - 4) + 6);

  // Vectors compare element by element, so this pins the order of the keys as well as their names.
  const Json j = to_json(compute_mobility(parts(4), bar3, {rev(z)}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"formula", "mobility", "n_links", "n_joints", "n_loops",
                                            "movable_joint_count", "plausible"}));
  EXPECT_EQ(j.at("formula"), "planar");
  EXPECT_EQ(j.at("plausible"), true);
}

}  // namespace
}  // namespace kinemora::joints
