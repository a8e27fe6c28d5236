// Planar, spherical and screw re-typing: name gates, the B-rep signals, the
// floors and the guards, and the lead read from part names.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/joints/planar.hpp"
#include "kinemora/joints/screw.hpp"
#include "kinemora/joints/spherical.hpp"

#include "geometry/shapes.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

// Nothing but the name is set, so a detector given such a part has neither B-rep features nor
// triangles to go on.
AssemblyPart named(const std::string& name) {
  AssemblyPart p;
  p.mesh.name = name;
  return p;
}

// The B-rep is set even when `planes` is empty, which is not the same input as a part from named()
// that has no B-rep features at all.
AssemblyPart with_planes(const std::string& name, const std::vector<PlaneFeature>& planes) {
  AssemblyPart p = named(name);
  p.mesh.brep = BRepFeatures{{}, planes, {}};
  return p;
}

// The sphere is given as a B-rep feature only; the part carries no triangles to fit a ball to.
AssemblyPart with_sphere(const std::string& name, const Triple& centre, double radius) {
  AssemblyPart p = named(name);
  p.mesh.brep = BRepFeatures{{}, {}, {SphereFeature{centre, radius, 1e-4}}};
  return p;
}

AssemblyPart meshed(const std::string& name, const geometry::TriMesh& mesh) {
  return AssemblyPart{geometry::shapes::as_part(name, mesh)};
}

// A ball of radius 10 mm centred on (0.1, 0.2, 0.3) with a stem rising from
// its top, and the cup it sits in (a sphere 0.5 mm larger inside a housing).
const Eigen::Vector3d kBallCentre(0.1, 0.2, 0.3);
geometry::TriMesh ball_stud_mesh() {
  using namespace geometry::shapes;
  const auto stem = translated(cylinder(0.003, 0.04, 16), Eigen::Vector3d(0, 0, 0.03));
  return translated(concatenate({uv_sphere(0.010, 16, 24), stem}), kBallCentre);
}
geometry::TriMesh socket_mesh() {
  using namespace geometry::shapes;
  // The sphere is inverted so that its faces look into the cavity, as the inside of a cup does.
  // The housing reaches 0.02 above and below the centre, which keeps the 0.0105 cavity within it.
  return translated(concatenate({inverted(uv_sphere(0.0105, 16, 24)), box(Eigen::Vector3d(0.06, 0.06, 0.04))}),
                    kBallCentre);
}
// A ring 10 mm long of outer radius `radius` around Z through the ball centre.
geometry::TriMesh ring_mesh(double radius) {
  using namespace geometry::shapes;
  // The inner wall is inverted to face the axis and lies 4 mm inside the outer one:
  // ring_mesh(0.03) has walls at 0.030 and 0.026. `radius` must therefore stay above 0.004.
  return translated(concatenate({open_tube(radius, 0.01, 48), inverted(open_tube(radius - 0.004, 0.01, 48))}),
                    kBallCentre);
}

// The defaults make a change visible: 0.3 is below the confidences the detectors give, and the
// limits of -1 to 1 show whether a re-typing dropped, converted or kept them.
JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind = JointKind::REVOLUTE,
                      std::optional<Triple> axis = std::nullopt, double confidence = 0.3) {
  return kinemora::testing::joint(parent, child, kind).axis(axis).limits(-1.0, 1.0).confidence(confidence);
}

// ---- planar

TEST(PlanarNames, Vocabulary) {
  // Case, underscores, spaces and a trailing number do not matter, and a hyphen may end a word as
  // in "PLANAR-base".
  for (const char* yes : {"xy_stage_carriage", "XY_Stage_2", "Puck3", "base_planar", "PLANAR-base", "Slider Plate",
                          "XYStage", "puck_2", "x y stage", "floating_plate"})
    EXPECT_TRUE(is_planar_name(yes)) << yes;
  // A hyphen may not join the two halves of a phrase, and the word must stand alone: a plural or a
  // longer word around it does not count.
  for (const char* no : {"slider-plate", "planarity", "myplanar", "pucks", "x-y stage", ""})
    EXPECT_FALSE(is_planar_name(no)) << no;
}

// Neither part has geometry, so the normal can come only from the joint's own axis, or from Z
// where the joint has none.
TEST(Planar, NameOnlyTakesTheAxisOrZ) {
  const std::vector<AssemblyPart> parts{named("base"), named("xy_stage_carriage")};
  struct Case {
    std::optional<Triple> axis;
    bool promoted;
    Triple expected;
  };
  // An axis is scaled to unit length and keeps its sign: (0, -3, 0) becomes (0, -1, 0). An absent
  // axis falls back to Z, but a present one of zero length does not.
  for (const Case& c : {Case{std::nullopt, true, {0, 0, 1}}, Case{Triple{0, 0, 2}, true, {0, 0, 1}},
                        Case{Triple{0, -3, 0}, true, {0, -1, 0}}, Case{Triple{0, 0, 0}, false, {0, 0, 0}},
                        Case{Triple{std::nan(""), 0, 1}, false, {0, 0, 0}}}) {
    std::vector<JointPrediction> joints{joint("base", "xy_stage_carriage", JointKind::REVOLUTE, c.axis)};
    // Only kind and source are compared with this copy. NaN is unequal to itself, so comparing the
    // axis would fail in the NaN case even if nothing had changed.
    const JointPrediction before = joints[0];
    EXPECT_EQ(detect_planar(parts, joints), c.promoted ? 1 : 0);
    if (!c.promoted) {  // a zero or non-finite normal leaves the joint as it was
      EXPECT_EQ(joints[0].kind, before.kind);
      EXPECT_EQ(joints[0].source, before.source);
      continue;
    }
    EXPECT_EQ(joints[0].kind, JointKind::PLANAR);
    EXPECT_EQ(joints[0].axis, c.expected);
    // The joint came in with limits of -1 to 1, so this shows that the promotion clears them.
    EXPECT_FALSE(joints[0].limits);
    EXPECT_DOUBLE_EQ(joints[0].confidence, 0.6);
    EXPECT_EQ(joints[0].source, "name:planar");
  }
}

TEST(Planar, LargestChildPlaneGivesTheNormal) {
  // The last two planes tie at 0.05 and the first of them must win, so the order of this list
  // matters. Its normal (0, 0, -3) also has to be scaled, giving (0, 0, -1).
  const std::vector<PlaneFeature> planes{{{0, 0, 0}, {1, 0, 0}, 0.02},
                                         {{0, 0, 0}, {0, 0, -3}, 0.05},
                                         {{0, 0, 0}, {0, 1, 0}, 0.05}};
  // Parent without planes, with a parallel plane, with a plane across.
  for (const auto& [parent_planes, source, axis] :
       std::vector<std::tuple<std::vector<PlaneFeature>, std::string, Triple>>{
           {{}, "brep:planar", {0, 0, -1}},
           {{{{0, 0, 0}, {0, 0.1, 1}, 1.0}}, "brep:planar", {0, 0, -1}},
           {{{{0, 0, 0}, {1, 0, 0}, 1.0}}, "name:planar", {0, 1, 0}}}) {
    // The child's plane gives the normal even where the parent's is larger. The parent can only
    // veto it: (0, 0.1, 1) is about 6 degrees off and opposite in sign, which still counts as
    // parallel, while (1, 0, 0) is square to it and sends the detector back to the joint's axis.
    const std::vector<AssemblyPart> parts{with_planes("table", parent_planes), with_planes("puck", planes)};
    // The joint starts out fixed, so this also shows that a rigid joint can be re-typed. Its axis
    // (0, 1, 0) differs from the plane normal, which tells the two sources apart.
    std::vector<JointPrediction> joints{joint("table", "puck", JointKind::FIXED, Triple{0, 1, 0}, 0.9)};
    EXPECT_EQ(detect_planar(parts, joints), 1);
    EXPECT_EQ(joints[0].source, source);
    EXPECT_EQ(joints[0].axis, axis);
    // A confidence already above what the detector would give is not lowered.
    EXPECT_DOUBLE_EQ(joints[0].confidence, 0.9);
  }
}

TEST(Planar, Gates) {
  const std::vector<AssemblyPart> parts{named("puck"), named("carriage"), named("table")};
  std::vector<JointPrediction> joints{
      joint("table", "carriage"),                                  // no planar name
      joint("puck", "carriage"),                                   // parent named: promoted
      joint("ghost_puck", "carriage"),                             // named parent missing from the parts: promoted
      joint("table", "puck_missing"),                              // child missing
      joint("table", "puck", JointKind::SPHERICAL),                // already multi-dof
      joint("table", "puck", JointKind::SCREW),
      joint("table", "puck"), joint("table", "puck"), joint("table", "puck"), joint("table", "puck")};
  // Joints 6 to 9 would pass on names and parts, so their source alone holds them back. All four
  // prefixes mark joints that name matching must not overwrite.
  joints[6].source = "human:review";
  joints[7].source = "onshape:mate-revolute";
  joints[8].source = "step:ap242";
  joints[9].source = "multipose:solved";
  // Copied after the sources are set, since whole joints are compared below.
  const auto before = joints;
  // Joints 1 and 2. A missing parent does not stop a planar promotion, whereas a missing child
  // does, as joint 3 shows.
  EXPECT_EQ(detect_planar(parts, joints), 2);
  for (std::size_t i : {0u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) EXPECT_EQ(joints[i], before[i]) << i;
  EXPECT_EQ(joints[1].kind, JointKind::PLANAR);
  EXPECT_EQ(joints[2].kind, JointKind::PLANAR);

  std::vector<JointPrediction> none;
  EXPECT_EQ(detect_planar(parts, none), 0);
}

// ---- spherical

TEST(SphericalNames, Vocabulary) {
  for (const char* yes : {"BallJoint", "RodEnd", "spherical_bearing", "HEIM_2", "balljoint2", "Ball Joint", "UniBall",
                          "sphere_joint_1", "rod_end_left"})
    EXPECT_TRUE(is_ball_name(yes)) << yes;
  // "ball" alone is not enough, and as with the planar names a plural, a prefix or a hyphen inside
  // the phrase rules the name out.
  for (const char* no : {"ball", "heims", "ball-joint", "nonspherical", "rod-end", ""}) EXPECT_FALSE(is_ball_name(no)) << no;
}

// Centre distance and radius difference are judged separately. Against the 0.010 ball a centre
// 0.001 away passes and 0.003 fails; with equal centres a radius of 0.012 passes and 0.013 fails.
TEST(Spherical, SphereMatchTolerances) {
  const SphereFeature ball{{0, 0, 0}, 0.010, 1};
  EXPECT_TRUE(spheres_match(ball, {{0.001, 0, 0}, 0.0105, 1}));
  EXPECT_FALSE(spheres_match(ball, {{0.003, 0, 0}, 0.0105, 1}));
  EXPECT_FALSE(spheres_match(ball, {{0, 0, 0}, 0.013, 1}));
  EXPECT_TRUE(spheres_match(ball, {{0, 0, 0}, 0.012, 1}));
  // With both radii zero a small gap is still allowed, its limit lying between 2.4e-7 and 2.6e-7,
  // so the tolerance has a floor and does not shrink to nothing.
  EXPECT_TRUE(spheres_match({{0, 0, 0}, 0.0, 1}, {{2.4e-7, 0, 0}, 0.0, 1}));
  EXPECT_FALSE(spheres_match({{0, 0, 0}, 0.0, 1}, {{2.6e-7, 0, 0}, 0.0, 1}));
  // The first pair again with the larger sphere first: the answer must not depend on the order of
  // the arguments.
  EXPECT_EQ(spheres_match({{0.001, 0, 0}, 0.0105, 1}, ball), true);
}

TEST(Spherical, GeometryOrNamePromotes) {
  struct Case {
    const char* label;
    std::vector<AssemblyPart> parts;
    std::string parent, child;
    bool promoted;
    std::string source;
    Triple origin;
    double confidence;
  };
  const Triple old_origin{0.1, 0.2, 0.3};  // at the ball centre
  // Matching B-rep spheres promote without a name, and a ball name needs only the child's own
  // sphere. Without B-rep spheres, a name on either part counts only if the meshes show a seated
  // ball, and then gives 0.6 rather than 0.9. In the first case the origin goes to the child's
  // centre (0, 0, 0), not to the cup's at 0.001.
  const std::vector<Case> cases{
      {"matching spheres, plain names", {with_sphere("cup", {0.001, 0, 0}, 0.0105), with_sphere("knob", {0, 0, 0}, 0.010)},
       "cup", "knob", true, "brep:spherical", {0, 0, 0}, 0.9},
      {"spheres apart, plain names", {with_sphere("cup", {0.003, 0, 0}, 0.0105), with_sphere("knob", {0, 0, 0}, 0.010)},
       "cup", "knob", false, "default", old_origin, 0.3},
      {"named child with a sphere", {named("arm"), with_sphere("rod_end_left", {0.1, 0, 0}, 0.01)},
       "arm", "rod_end_left", true, "brep:spherical", {0.1, 0, 0}, 0.9},
      // A ball name alone is no ball.
      {"named child, no geometry", {named("arm"), named("rod_end_left")},
       "arm", "rod_end_left", false, "default", old_origin, 0.3},
      {"named parent present, no geometry", {named("ball_joint"), named("link")}, "ball_joint", "link", false,
       "default", old_origin, 0.3},
      {"named ball seated in a mesh socket", {meshed("cup", socket_mesh()), meshed("rod_end_left", ball_stud_mesh())},
       "cup", "rod_end_left", true, "name:spherical", {0.1, 0.2, 0.3}, 0.6},
      {"named ball in a socket, parent named", {meshed("ball_joint", socket_mesh()), meshed("link", ball_stud_mesh())},
       "ball_joint", "link", true, "name:spherical", {0.1, 0.2, 0.3}, 0.6},
      // A "spherical wrist" link ending in a ring on a round wrist: one hinge.
      {"named ring on a round wrist", {meshed("forearm", ring_mesh(0.03)), meshed("Wrist_Spherical", ring_mesh(0.031))},
       "forearm", "Wrist_Spherical", false, "default", old_origin, 0.3},
      {"named parent missing", {named("link")}, "ball_joint", "link", false, "default", old_origin, 0.3},
      {"child missing", {named("ball_joint")}, "ball_joint", "rod_end", false, "default", old_origin, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The joint gets an axis here so that the checks below can see it dropped on promotion and
    // kept otherwise.
    std::vector<JointPrediction> joints{joint(c.parent, c.child, JointKind::REVOLUTE, Triple{0, 0, 1})};
    joints[0].origin_xyz = old_origin;
    EXPECT_EQ(detect_spherical(c.parts, joints), c.promoted ? 1 : 0);
    EXPECT_EQ(joints[0].kind, c.promoted ? JointKind::SPHERICAL : JointKind::REVOLUTE);
    EXPECT_EQ(joints[0].source, c.source);
    // The tolerance leaves room for a centre fitted to facets, yet is ten times finer than the
    // 0.001 between cup and knob in the first case.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(joints[0].origin_xyz[k], c.origin[k], 1e-4);  // a fitted ball
    EXPECT_DOUBLE_EQ(joints[0].confidence, c.confidence);
    // A ball joint turns about every direction, so one axis and one pair of limits no longer
    // describe it.
    EXPECT_EQ(joints[0].axis.has_value(), !c.promoted);
    EXPECT_EQ(joints[0].limits.has_value(), !c.promoted);
  }
}

TEST(Spherical, GuardsAndKinds) {
  // Equal spheres on one centre make every joint below qualify by geometry, leaving kind and
  // source as the only reasons for a refusal.
  const std::vector<AssemblyPart> parts{with_sphere("cup", {0, 0, 0}, 0.01), with_sphere("knob", {0, 0, 0}, 0.01)};
  std::vector<JointPrediction> joints{joint("cup", "knob", JointKind::SPHERICAL), joint("cup", "knob"),
                                      joint("cup", "knob"), joint("cup", "knob", JointKind::SCREW),
                                      joint("cup", "knob", JointKind::PLANAR, std::nullopt, 0.95)};
  joints[1].source = "human:review";
  joints[2].source = "contract:declared";
  const auto before = joints;
  // Joints 3 and 4. Unlike the planar detector, which leaves spherical and screw joints alone,
  // this one re-types screw and planar joints, so the order in which the detectors run can change
  // the result.
  EXPECT_EQ(detect_spherical(parts, joints), 2);
  EXPECT_EQ(joints[0], before[0]);
  EXPECT_EQ(joints[1], before[1]);
  EXPECT_EQ(joints[2], before[2]);
  EXPECT_EQ(joints[3].kind, JointKind::SPHERICAL);
  // 0.95 is above the 0.9 that matching spheres give, so it stays.
  EXPECT_DOUBLE_EQ(joints[4].confidence, 0.95);
}

// ---- screw

TEST(ScrewLead, ParsedFromNames) {
  struct Case {
    const char* name;
    std::optional<double> lead;
  };
  // Numbers are millimetres and leads are metres. A pitch is multiplied by its starts, 5 mm x 2 =
  // 0.01, and zero starts count as one. A stated lead beats a pitch: "lead8mm_pitch2" gives 0.008.
  // Values from 0.1 to 100 mm pass, ends included; beyond them there is no lead. A thread size is
  // read after a space but not after an underscore, hence the two "Tr8x2" screws.
  for (const Case& c : std::vector<Case>{{"T8_lead_screw_8mm", 0.008},
                                         {"Tr8x2", 0.002},
                                         {"Tr 8 \u00d7 2", 0.002},
                                         {"tr8\u00d74", 0.004},
                                         {"ballscrew_pitch5_2start", 0.01},
                                         {"pitch5 4 starts", 0.02},
                                         {"lead_12mm", 0.012},
                                         {"12mm_lead", 0.012},
                                         {"M8x1.25", 0.00125},
                                         {"pitch_2.5mm", 0.0025},
                                         {"pitch2_0start", 0.002},
                                         {"t10 nut", 0.01},
                                         {"lead8mm_pitch2", 0.008},
                                         {"lead 150mm", std::nullopt},
                                         {"lead_0.05mm", std::nullopt},
                                         {"T200", std::nullopt},
                                         {"lead 0.1mm", 0.0001},
                                         {"lead 100mm", 0.1},
                                         {"screw_Tr8x2", std::nullopt},
                                         {"screw Tr8x2", 0.002},
                                         {"SFU1605_ballscrew", std::nullopt},
                                         {"lead_99999999999999999999999999mm", std::nullopt},
                                         {"", std::nullopt}}) {
    const auto got = parse_lead_from_name(c.name);
    // This must be an ASSERT: it leaves the test on a mismatch, before an empty expected lead
    // could be dereferenced below.
    ASSERT_EQ(got.has_value(), c.lead.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.lead, 1e-15) << c.name;
    }
  }
}

TEST(ScrewNames, Vocabulary) {
  for (const char* yes : {"my_lead_screw", "leadscrew2", "LeadScrew_2", "wormgear", "worm_shaft", "Acme_rod",
                          "threaded rod", "jack screw", "SFU1605_ballscrew"})
    EXPECT_TRUE(is_screw_name(yes)) << yes;
  // "LeadScrew_2" passes but "MyLeadScrew" does not: the phrase has to start a word, and capitals
  // inside a name do not start one.
  for (const char* no : {"MyLeadScrew", "worms", "lead-screw", ""}) EXPECT_FALSE(is_screw_name(no)) << no;
}

TEST(Screw, PromotesWithLeadLimitsAndAxis) {
  const std::vector<AssemblyPart> parts{named("frame"), named("lead_screw"), named("ball_screw"), named("nut tr8x2"),
                                        named("nut")};
  int derived = 0;
  // Stands in for deriving an axis from geometry. It counts its calls and fails for "nut", so the
  // test can check both when it is asked and what happens when it has no answer.
  const AxisDeriver derive = [&](const AssemblyPart& p) -> std::optional<Triple> {
    ++derived;
    if (p.mesh.name == "nut") return std::nullopt;
    return Triple{1, 0, 0};
  };
  // The first three joints are promoted. The others each miss one condition: no axis can be
  // derived, the kind is continuous, the kind is fixed, the child is not among the parts, or the
  // source is protected.
  std::vector<JointPrediction> joints{joint("frame", "lead_screw", JointKind::REVOLUTE, Triple{0, 0, 1}),
                                      joint("frame", "lead_screw", JointKind::REVOLUTE, Triple{0, 0, 0}, 0.9),
                                      joint("ball_screw", "nut tr8x2", JointKind::PRISMATIC),
                                      joint("ball_screw", "nut", JointKind::PRISMATIC),
                                      joint("frame", "lead_screw", JointKind::CONTINUOUS, Triple{0, 0, 1}),
                                      joint("frame", "lead_screw", JointKind::FIXED),
                                      joint("frame", "lead_screw_gone", JointKind::REVOLUTE),
                                      joint("frame", "lead_screw", JointKind::REVOLUTE, Triple{0, 0, 1})};
  joints[0].limits.reset();
  joints[1].screw_lead = 0.004;
  joints[2].limits.reset();
  joints[7].source = "sw:mate-revolute";
  const auto before = joints;
  EXPECT_EQ(detect_screw(parts, joints, derive), 3);

  EXPECT_EQ(joints[0].kind, JointKind::SCREW);
  EXPECT_EQ(joints[0].axis, (Triple{0, 0, 1}));
  // Neither "lead_screw" nor "frame" contains a number, so this is the fallback lead of 8 mm per
  // turn.
  EXPECT_EQ(joints[0].screw_lead, 0.008);
  // A hinge without limits has no angle to convert, so it gets a default travel of 0 to 0.1 m.
  EXPECT_EQ(joints[0].limits, (std::pair{0.0, 0.1}));
  EXPECT_DOUBLE_EQ(joints[0].confidence, 0.6);
  EXPECT_EQ(joints[0].source, "name:screw");

  EXPECT_EQ(joints[1].axis, (Triple{0, 0, 0}));  // a present axis is used as it is
  // A lead already on the joint wins over the 8 mm fallback.
  EXPECT_EQ(joints[1].screw_lead, 0.004);
  // The hinge's +-1 rad become the travel they give at 4 mm per turn.
  ASSERT_TRUE(joints[1].limits);
  // One turn is 2 pi rad and moves 4 mm, so 1 rad gives about 0.64 mm to either side. Limits left
  // in radians would be read as a metre of travel.
  EXPECT_NEAR(joints[1].limits->first, -0.004 / (2 * std::numbers::pi), 1e-15);
  EXPECT_NEAR(joints[1].limits->second, 0.004 / (2 * std::numbers::pi), 1e-15);
  EXPECT_DOUBLE_EQ(joints[1].confidence, 0.9);

  // Only the parent is screw-named: the nut gives the axis, its own name the lead.
  EXPECT_EQ(joints[2].kind, JointKind::SCREW);
  // The joint had no axis, so (1, 0, 0) can only have come from the deriver.
  EXPECT_EQ(joints[2].axis, (Triple{1, 0, 0}));
  ASSERT_TRUE(joints[2].screw_lead);
  EXPECT_NEAR(*joints[2].screw_lead, 0.002, 1e-15);

  // Joint 3 is screw-named with its child present, but with no axis to be had it must be left
  // whole rather than half converted.
  for (std::size_t i : {3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(joints[i], before[i]) << i;
  // These are joints 2 and 3. Joints 5 and 6 lack an axis too, but are turned down for kind or
  // missing child before the deriver is called.
  EXPECT_EQ(derived, 2);  // only the screw-named candidates without an axis whose child exists
}

TEST(Screw, LeadFromParentWhenChildNamesNone) {
  const std::vector<AssemblyPart> parts{named("leadscrew_lead_2mm"), named("carriage")};
  std::vector<JointPrediction> joints{joint("leadscrew_lead_2mm", "carriage", JointKind::PRISMATIC, Triple{0, 0, 1})};
  // A null deriver is accepted here because the joint brings its own axis.
  EXPECT_EQ(detect_screw(parts, joints, nullptr), 1);
  EXPECT_NEAR(*joints[0].screw_lead, 0.002, 1e-15);
  // A slide's limits are already lengths, so they must not go through the radian conversion that a
  // hinge's need.
  EXPECT_EQ(joints[0].limits, (std::pair{-1.0, 1.0}));  // a slide's travel stays
}

}  // namespace
}  // namespace kinemora::joints
