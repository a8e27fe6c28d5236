// A servo modelled as several solids contracts onto one revolute from its
// mount to the part its horn drives; inferred hinges on structural members
// freeze.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kinemora/joints/servos.hpp"
#include "kinemora/joints/structural.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

using servos::Points;

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  return AssemblyPart{testing::box_part_mesh(name, lo, hi), -1};
}

// The box's corners only: its contact cloud is exactly these points.
AssemblyPart corners(const std::string& name, const Triple& lo, const Triple& hi) {
  AssemblyPart p = box(name, lo, hi);
  p.mesh.faces.resize(0, 3);
  return p;
}

JointPrediction joint(const std::string& p, const std::string& c, JointKind kind, const std::string& source,
                      double confidence = 0.6) {
  auto j = kinemora::testing::joint(p, c, kind).source(source).confidence(confidence);
  if (kind != JointKind::FIXED) j.axis(Triple{0, 0, 1}).limits(-1.0, 1.0);
  return j;
}

Points points(std::initializer_list<Triple> rows) {
  Points p(static_cast<Eigen::Index>(rows.size()), 3);
  Eigen::Index r = 0;
  for (const auto& t : rows) p.row(r++) << t[0], t[1], t[2];
  return p;
}

// A hobby servo (metres): a case bolted on a bracket, a horn on the case's
// output shaft (off-centre, axis +z through (0.006, 0, *)) and an arm on the
// horn. Case and horn carry the same vendor name but for their suffix. The
// arm stays 4 mm clear of the case: only the horn touches it.
struct ServoArm {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> chain;  // the contact tree's reading
};

ServoArm servo_arm() {
  ServoArm f;
  f.parts = {box("bracket", {-0.02, -0.01, -0.005}, {0.02, 0.01, 0.0}),
             box("MG996R_1", {-0.012, -0.006, 0.0}, {0.012, 0.006, 0.022}),
             box("MG996R_2", {0.0, -0.006, 0.022}, {0.012, 0.006, 0.026}),
             box("arm", {-0.004, -0.005, 0.026}, {0.08, 0.005, 0.03})};
  BRepFeatures horn;
  horn.cylinders.push_back({{0.006, 0.0, 0.024}, {0, 0, 2}, 0.005, 2e-4});
  f.parts[2].mesh.brep = horn;
  f.chain = {joint("bracket", "MG996R_1", JointKind::FIXED, "geometric:fixed-default"),
             joint("MG996R_1", "MG996R_2", JointKind::REVOLUTE, "brep:servo-output", 0.9),
             joint("MG996R_2", "arm", JointKind::FIXED, "geometric:fixed-default")};
  f.chain[1].axis = Triple{0, 0, 1};
  f.chain[1].origin_xyz = {0.006, 0.0, 0.022};
  return f;
}

const JointPrediction* find_joint(const std::vector<JointPrediction>& joints, const std::string& parent,
                                  const std::string& child) {
  for (const auto& j : joints)
    if (j.parent == parent && j.child == child) return &j;
  return nullptr;
}

// Counts its calls and answers a fixed prediction (or none).
class FakeClassifier final : public BrepJointClassifier {
 public:
  std::optional<JointPrediction> answer;
  mutable int calls = 0;
  std::optional<JointPrediction> classify(const AssemblyPart&, const AssemblyPart&, const Triple&,
                                          std::optional<double>) const override {
    ++calls;
    return answer;
  }
};

TEST(ServoGeometry, BoxMeasuresAndSurfaceDistance) {
  EXPECT_EQ(servos::bbox_diag(Vertices(0, 3)), 0.0);
  EXPECT_EQ(servos::bbox_diag(points({{1, 2, 3}, {1, 2, 3}})), 0.0);
  EXPECT_DOUBLE_EQ(servos::bbox_diag(points({{0, 0, 0}, {3, 0, 0}})), 3.0);
  EXPECT_DOUBLE_EQ(servos::bbox_diag(points({{0, 0, 0}, {1, 2, 2}})), 3.0);

  const Points a = points({{0, 0, 0}, {1, 0, 0}});
  const Points b = points({{4, 3, 0}, {5, 3, 0}});  // box gap (3, 3, 0); nearest points 3*sqrt(2)
  EXPECT_DOUBLE_EQ(servos::surface_distance(a, b, 1.0), std::sqrt(18.0));  // gap > cutoff: the gap
  EXPECT_DOUBLE_EQ(servos::surface_distance(a, points({{1, 3, 0}, {9, 9, 0}}), 3.0), 3.0);  // gap == cutoff: searched
  // Overlapping boxes but no shared point: the true distance.
  EXPECT_DOUBLE_EQ(servos::surface_distance(points({{0, 0, 0}, {2, 2, 0}}), points({{2, 0, 0}, {0, 2, 1}}), 10.0),
                   2.0);
  EXPECT_EQ(servos::surface_distance(a, points({{1, 0, 0}}), 0.0), 0.0);
  EXPECT_EQ(servos::surface_distance(a, Points(0, 3), 1.0), std::numeric_limits<double>::infinity());

  // A part with faces: 1500 samples, then every vertex; without faces: the vertices.
  const auto clouds = servos::clouds({box("a", {0, 0, 0}, {1, 1, 1}), corners("b", {0, 0, 0}, {1, 1, 1})});
  ASSERT_EQ(clouds.size(), 2u);
  EXPECT_EQ(clouds[0].rows(), 1508);
  EXPECT_TRUE(clouds[0].bottomRows(8).isApprox(clouds[1]));
  EXPECT_EQ(clouds[1].rows(), 8);
}

TEST(ServoGeometry, InstancesAreContactComponentsAndNearestPartIsStrict) {
  // Solids 1 and 3 touch through 2 (1 and 3 are far apart); 4 is alone; 0 is
  // no servo solid. Diagonals are sqrt(3): the contact tolerance is 0.01*sqrt(3).
  std::vector<AssemblyPart> parts = {corners("p", {0, 0, 0}, {1, 1, 1}), corners("s1", {0, 0, 0}, {1, 1, 1}),
                                     corners("s2", {1, 0, 0}, {2, 1, 1}), corners("s3", {2, 0, 0}, {3, 1, 1}),
                                     corners("s4", {10, 0, 0}, {11, 1, 1})};
  std::vector<Vertices> verts;
  for (const auto& p : parts) verts.push_back(p.mesh.vertices);
  const auto clouds = servos::clouds(parts);
  EXPECT_EQ(servos::instances({1, 2, 3, 4}, verts, clouds),
            (std::vector<std::vector<std::size_t>>{{1, 2, 3}, {4}}));
  EXPECT_TRUE(servos::instances({}, verts, clouds).empty());

  // A pair exactly at the tolerance is grouped; a candidate exactly at tol
  // is not nearest.
  const std::vector<AssemblyPart> pair = {corners("s1", {-1, 0, 0}, {0, 1, 1}), corners("s2", {0, 0, 0}, {0.5, 1, 1})};
  const double tol = servos::bbox_diag(pair[0].mesh.vertices) * kServoInstanceTolFrac;
  const std::vector<AssemblyPart> apart = {pair[0], corners("s2", {tol, 0, 0}, {0.5, 1, 1})};
  const std::vector<Vertices> apart_verts = {apart[0].mesh.vertices, apart[1].mesh.vertices};
  const std::vector<Points> at_tol = servos::clouds(apart);
  EXPECT_EQ(servos::surface_distance(at_tol[0], at_tol[1], tol), tol);
  EXPECT_EQ(servos::instances({0, 1}, apart_verts, at_tol).size(), 1u);
  EXPECT_EQ(servos::nearest_real_part(at_tol, 0, {0}, tol).first, std::nullopt);
  EXPECT_EQ(servos::nearest_real_part(at_tol, 0, {0}, tol * 1.001).first, 1u);

  // Equal distances: the lower index; excluded and servo parts never count.
  const std::vector<Points> row = {points({{0, 0, 0}}), points({{1, 0, 0}}), points({{-1, 0, 0}}),
                                   points({{0, 0.5, 0}})};
  EXPECT_EQ(servos::nearest_real_part(row, 0, {0}, 2.0).first, 3u);
  EXPECT_EQ(servos::nearest_real_part(row, 0, {0, 3}, 2.0).first, 1u);
  EXPECT_EQ(servos::nearest_real_part(row, 0, {0, 3}, 2.0, {1}).first, 2u);
  EXPECT_EQ(servos::nearest_real_part(row, 0, {0, 3}, 1.0).first, std::nullopt);  // 1.0 is not < 1.0
  EXPECT_EQ(servos::nearest_real_part(row, 0, {0, 1, 2, 3}, 5.0), std::make_pair(std::optional<std::size_t>{}, 5.0));
}

TEST(ServoOutputAxis, EarlierRevoluteThenClassifierThenHornCylinder) {
  ServoArm f = servo_arm();
  FakeClassifier classifier;
  JointPrediction revolute = joint("x", "y", JointKind::REVOLUTE, "brep:classified");
  revolute.axis = Triple{1, 0, 0};
  revolute.origin_xyz = {7, 8, 9};
  classifier.answer = revolute;

  // A fixed joint and an axis-less revolute between case and horn are passed
  // over; a reversed revolute counts.
  JointPrediction no_axis = joint("MG996R_1", "MG996R_2", JointKind::REVOLUTE, "brep:a");
  no_axis.axis.reset();
  JointPrediction reversed = joint("MG996R_2", "MG996R_1", JointKind::REVOLUTE, "brep:b");
  reversed.axis = Triple{0, 2, 0};
  const std::vector<JointPrediction> joints = {joint("MG996R_1", "MG996R_2", JointKind::FIXED, "brep:press-fit"),
                                               no_axis, reversed};
  auto got = servos::output_axis(f.parts, 1, 2, joints, 1.0, classifier);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->axis, (Triple{0, 2, 0}));
  ASSERT_TRUE(got->prior);
  EXPECT_EQ(got->prior->source, "brep:b");
  EXPECT_EQ(classifier.calls, 0);

  got = servos::output_axis(f.parts, 1, 2, {}, 1.0, classifier);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->axis, (Triple{1, 0, 0}));
  EXPECT_EQ(got->origin, (Triple{7, 8, 9}));
  EXPECT_FALSE(got->prior);

  // A prismatic answer is not used: the horn's largest cylinder decides, as
  // stored (not normalised).
  classifier.answer->kind = JointKind::PRISMATIC;
  got = servos::output_axis(f.parts, 1, 2, {}, 1.0, classifier);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->axis, (Triple{0, 0, 2}));
  EXPECT_EQ(got->origin, (Triple{0.006, 0.0, 0.024}));

  // No horn B-rep (a mesh part): nothing, whatever the case carries.
  f.parts[1].mesh.brep = f.parts[2].mesh.brep;
  f.parts[2].mesh.brep.reset();
  EXPECT_FALSE(servos::output_axis(f.parts, 1, 2, {}, 1.0, classifier));

  // A case without vertices puts the interface point nowhere: no classifier call.
  classifier.calls = 0;
  classifier.answer->kind = JointKind::REVOLUTE;
  f.parts[1].mesh.vertices.resize(0, 3);
  EXPECT_FALSE(servos::output_axis(f.parts, 1, 2, {}, 1.0, classifier));
  EXPECT_EQ(classifier.calls, 0);
}

TEST(ServoContraction, CaseOnMountHornOnArmAndOneRevoluteBetween) {
  const ServoArm f = servo_arm();
  const ContractedServos out = contract_servos(f.parts, f.chain);
  EXPECT_EQ(out.contracted, std::vector<std::string>{"MG996R_2"});
  ASSERT_EQ(out.joints.size(), 3u);
  const JointPrediction* c = find_joint(out.joints, "bracket", "MG996R_1");
  const JointPrediction* h = find_joint(out.joints, "arm", "MG996R_2");
  const JointPrediction* r = find_joint(out.joints, "bracket", "arm");
  ASSERT_TRUE(c && h && r);
  EXPECT_EQ(c->kind, JointKind::FIXED);
  EXPECT_EQ(c->source, "servo:case-on-mount");
  EXPECT_EQ(c->confidence, 0.9);
  EXPECT_EQ(h->kind, JointKind::FIXED);
  EXPECT_EQ(h->source, "servo:horn-rides-output");
  EXPECT_EQ(r->kind, JointKind::REVOLUTE);
  EXPECT_EQ(r->source, "servo:contracted");
  EXPECT_EQ(r->actuated, std::optional<bool>(true));
  EXPECT_GE(r->confidence, 0.92);
  EXPECT_EQ(r->axis, (Triple{0, 0, 1}));
  EXPECT_EQ(r->origin_xyz, (Triple{0.006, 0.0, 0.022}));
  EXPECT_EQ(r->limits, f.chain[1].limits);
  EXPECT_EQ(f.chain.size(), 3u);  // the given list is untouched
  EXPECT_EQ(f.chain[0].source, "geometric:fixed-default");

  // The prior's confidence carries over when higher; without a prior the
  // horn cylinder gives the axis, no limits and 0.92.
  std::vector<JointPrediction> sure = f.chain;
  sure[1].confidence = 0.95;
  sure[1].limits_source = "library:sg90";
  const auto with_prior = contract_servos(f.parts, sure);
  EXPECT_EQ(find_joint(with_prior.joints, "bracket", "arm")->confidence, 0.95);
  EXPECT_EQ(find_joint(with_prior.joints, "bracket", "arm")->limits_source, std::optional<std::string>("library:sg90"));
  std::vector<JointPrediction> plain = f.chain;
  plain[1].kind = JointKind::FIXED;
  const auto from_horn = contract_servos(f.parts, plain);
  const JointPrediction* bare = find_joint(from_horn.joints, "bracket", "arm");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->confidence, 0.92);
  EXPECT_FALSE(bare->limits);
  EXPECT_EQ(bare->axis, (Triple{0, 0, 2}));
}

TEST(ServoContraction, ServosLeftAloneKeepEveryJoint) {
  struct Case {
    const char* label;
    std::function<void(ServoArm&)> change;
  };
  const std::vector<Case> cases = {
      {"one servo solid", [](ServoArm& f) { f.parts[2].mesh.name = "horn"; }},
      {"mount and arm already joined",
       [](ServoArm& f) { f.chain.push_back(joint("bracket", "arm", JointKind::FIXED, "geometric:x")); }},
      {"horn touches the mount only",
       [](ServoArm& f) { f.parts[3] = box("arm", {0.5, 0.5, 0.5}, {0.6, 0.6, 0.6}); }},
      {"no axis anywhere",
       [](ServoArm& f) {
         f.parts[2].mesh.brep.reset();
         f.chain[1].kind = JointKind::FIXED;
       }},
  };
  for (const auto& c : cases) {
    ServoArm f = servo_arm();
    c.change(f);
    const ContractedServos out = contract_servos(f.parts, f.chain);
    EXPECT_TRUE(out.contracted.empty()) << c.label;
    EXPECT_EQ(out.joints, f.chain) << c.label;
  }
}

TEST(ServoContraction, HornExactlyAtTheMountToleranceIsRejected) {
  // Corner-only parts, so distances are exact: the horn's top is z = 0 and
  // the arm hovers `gap` above it.
  auto fixture = [](double gap) {
    std::vector<AssemblyPart> parts = {corners("bracket", {-0.012, -0.006, -0.027}, {0.012, 0.006, -0.022}),
                                       corners("SG90 A", {-0.012, -0.006, -0.022}, {0.012, 0.006, -0.004}),
                                       corners("SG90 B", {0.0, -0.006, -0.004}, {0.012, 0.006, 0.0}),
                                       corners("arm", {0.0, -0.006, gap}, {0.012, 0.006, gap + 0.004})};
    BRepFeatures horn;
    horn.cylinders.push_back({{0.006, 0, 0}, {0, 0, 1}, 0.005, 1e-4});
    parts[2].mesh.brep = horn;
    return parts;
  };
  const double tol = kServoMountTolFrac * servos::bbox_diag(fixture(0.0)[1].mesh.vertices);
  EXPECT_EQ(contract_servos(fixture(tol * 0.999), {}).contracted.size(), 1u);
  EXPECT_TRUE(contract_servos(fixture(tol), {}).contracted.empty());
}

TEST(ServoContraction, ThirdPartsAndExtraSolidsStayHung) {
  ServoArm f = servo_arm();
  // A gear solid beside the case and horn, a sensor hanging on the case only,
  // and a second servo across the same bracket and arm.
  f.parts.push_back(box("MG996R_gear", {-0.012, -0.008, 0.002}, {-0.004, -0.006, 0.01}));
  f.parts.push_back(box("probe", {-0.012, 0.006, 0.005}, {-0.006, 0.009, 0.01}));
  f.chain.push_back(joint("MG996R_1", "probe", JointKind::FIXED, "geometric:fixed-default"));
  f.chain.push_back(joint("MG996R_1", "MG996R_gear", JointKind::REVOLUTE, "brep:coaxial-pair"));
  const ContractedServos out = contract_servos(f.parts, f.chain);
  ASSERT_EQ(out.contracted.size(), 1u);
  const JointPrediction* gear = find_joint(out.joints, "bracket", "MG996R_gear");
  ASSERT_TRUE(gear);
  EXPECT_EQ(gear->source, "servo:case-on-mount");
  EXPECT_TRUE(find_joint(out.joints, "MG996R_1", "probe"));  // the probe keeps its only joint
  EXPECT_FALSE(find_joint(out.joints, "MG996R_1", "MG996R_gear"));

  // Two servos bridging one bracket and one arm: only the first contracts.
  ServoArm two = servo_arm();
  two.parts.push_back(box("MG996R_3", {0.02, -0.006, -0.005}, {0.034, 0.006, 0.01}));
  two.parts.push_back(box("MG996R_4", {0.022, -0.006, 0.01}, {0.032, 0.006, 0.026}));
  // Case 3 sits against the bracket's end, part 4 rises from it to the arm.
  two.parts.back().mesh.brep = BRepFeatures{};
  two.parts.back().mesh.brep->cylinders.push_back({{0.027, 0.0, 0.02}, {0, 0, 1}, 0.004, 1e-4});
  const ContractedServos both = contract_servos(two.parts, two.chain);
  EXPECT_EQ(both.contracted, std::vector<std::string>{"MG996R_2"});
  // The second on its own (the first has no axis) would contract.
  two.parts[2].mesh.brep.reset();
  two.chain[1].kind = JointKind::FIXED;
  EXPECT_EQ(contract_servos(two.parts, two.chain).contracted, std::vector<std::string>{"MG996R_4"});
}

TEST(StructuralMembers, InferredHingesOnMembersFreeze) {
  struct Case {
    std::string child;
    JointKind kind;
    std::string source;
    bool demoted;
  };
  const std::vector<Case> cases = {
      {"Guard Rail 2", JointKind::REVOLUTE, "brep:coaxial-pair", true},
      {"CABLE_DRUM", JointKind::CONTINUOUS, "brep:coaxial-pair", true},
      {"Main Frame", JointKind::REVOLUTE, "geometric:whole-symmetry", true},
      {"frame-left", JointKind::REVOLUTE, "ml:gnn", true},
      {"cross member", JointKind::REVOLUTE, "corpus:prior(arm)", true},
      {"ROHR_Tube_\xc3\x9c", JointKind::REVOLUTE, "pattern:x", true},
      {"Main_Frame", JointKind::REVOLUTE, "brep:coaxial-pair", false},
      {"frames", JointKind::REVOLUTE, "brep:coaxial-pair", false},
      {"Guard Rail 2", JointKind::PRISMATIC, "brep:coaxial-pair", false},
      {"rail wheel", JointKind::REVOLUTE, "brep:coaxial-pair", false},
      {"Pipe Hinge", JointKind::REVOLUTE, "brep:coaxial-pair", false},
      {"Chain Roller", JointKind::REVOLUTE, "brep:coaxial-pair", false},
      {"Guard Rail 2", JointKind::REVOLUTE, "step:ap242-revolute", false},
      {"Guard Rail 2", JointKind::REVOLUTE, "human", false},
      {"Guard Rail 2", JointKind::REVOLUTE, "library:x", false},
      {"Guard Rail 2", JointKind::REVOLUTE, "multipose:x", false},
      {"Guard Rail 2", JointKind::REVOLUTE, "default", false},
      {"Guard Rail 2", JointKind::REVOLUTE, "brep:servo-output", false},
      {"", JointKind::REVOLUTE, "brep:coaxial-pair", false},
      {"pipe\xff\xfe", JointKind::REVOLUTE, "brep:coaxial-pair", true},
  };
  for (const auto& c : cases) {
    std::vector<JointPrediction> joints = {joint("base", c.child, c.kind, c.source, 0.6)};
    joints[0].limits_source = "geometry";
    const JointPrediction before = joints[0];
    const auto names = demote_structural_members(joints);
    if (!c.demoted) {
      EXPECT_TRUE(names.empty()) << c.child << " " << c.source;
      EXPECT_EQ(joints[0], before) << c.child;
      continue;
    }
    EXPECT_EQ(names, std::vector<std::string>{c.child});
    EXPECT_EQ(joints[0].kind, JointKind::FIXED) << c.child;
    EXPECT_EQ(joints[0].source, "structural:fixed-member");
    EXPECT_EQ(joints[0].confidence, 0.85);
    EXPECT_FALSE(joints[0].axis);
    EXPECT_FALSE(joints[0].limits);
    EXPECT_EQ(joints[0].limits_source, before.limits_source);
  }
  std::vector<JointPrediction> sure = {joint("base", "Guard Rail 2", JointKind::REVOLUTE, "brep:coaxial-pair", 0.93)};
  demote_structural_members(sure);
  EXPECT_EQ(sure[0].confidence, 0.93);
}

}  // namespace
}  // namespace kinemora::joints
