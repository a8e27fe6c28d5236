#include "kinemora/orient/orient.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kinemora/joints/rotors.hpp"
#include "kinemora/orient/level.hpp"
#include "kinemora/orient/snap.hpp"
#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

using testing::box;
using testing::disc;
using testing::joint;
using testing::vec;
using Rot = Eigen::AngleAxisd;

constexpr double kPi = std::numbers::pi;
double rad(double deg) { return deg * kPi / 180.0; }

struct Assembly {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  std::vector<JointPrediction> loops;
  std::vector<PortFrame> ports;
};

// A standing arm: base plate, waist link about Z, upper link about Y.
// The waist axis is stored pointing down, as a B-rep cylinder may give it.
Assembly arm() {
  Assembly a;
  a.parts = {box("base", Vec3(0.3, 0.3, 0.1), Vec3(0, 0, 0.05)), box("waist", Vec3(0.1, 0.1, 0.4), Vec3(0, 0, 0.3)),
             box("upper", Vec3(0.1, 0.1, 0.4), Vec3(0, 0, 0.7))};
  a.joints = {joint("base", "waist", JointKind::REVOLUTE, Triple{0, 0, -1}, {0, 0, 0.1}),
              joint("waist", "upper", JointKind::REVOLUTE, Triple{0, 1, 0}, {0.05, 0.05, 0.5})};
  a.loops = {joint("base", "upper", JointKind::FIXED, std::nullopt, {-0.05, -0.05, 0.9})};
  a.ports = {PortFrame{"tool", "upper", {0.05, -0.05, 0.9}, {0, 0, 0}}};
  return a;
}

// A chassis over four wheels on axles along Y.
Assembly cart() {
  Assembly a;
  a.parts = {box("chassis", Vec3(1.0, 0.6, 0.2), Vec3(0, 0, 0.3))};
  int i = 0;
  for (const double x : {0.4, -0.4})
    for (const double y : {0.35, -0.35}) {
      const std::string name = "wheel_" + std::to_string(i++);
      a.parts.push_back(disc(name, 0.1, 0.05, Vec3::UnitY(), Vec3(x, y, 0.1)));
      a.joints.push_back(joint("chassis", name, JointKind::CONTINUOUS, Triple{0, 1, 0}, {x, y, 0.1}));
    }
  return a;
}

// A quadrotor: airframe with four rotors spinning about +Z.
Assembly drone() {
  Assembly a;
  a.parts = {box("airframe", Vec3(0.3, 0.3, 0.08), Vec3(0, 0, 0.1))};
  int i = 0;
  for (const double x : {0.3, -0.3})
    for (const double y : {0.3, -0.3}) {
      const std::string name = "prop_" + std::to_string(i++);
      a.parts.push_back(disc(name, 0.12, 0.01, Vec3::UnitZ(), Vec3(x, y, 0.16)));
      a.joints.push_back(joint("airframe", name, JointKind::CONTINUOUS, Triple{0, 0, 1}, {x, y, 0.16},
                               std::string(joints::kRotorSource)));
    }
  return a;
}

void turn(Assembly& a, const Eigen::Matrix3d& r) {
  testing::turn(a.parts, a.joints, r);
  std::vector<AssemblyPart> no_parts;
  testing::turn(no_parts, a.loops, r);
  for (auto& p : a.ports) {
    const Vec3 x = r * vec(p.xyz);
    p.xyz = {x[0], x[1], x[2]};
  }
}

// Bounds of the part vertices.
std::pair<Vec3, Vec3> bounds(const std::vector<AssemblyPart>& parts) {
  Vec3 lo = Vec3::Constant(1e300), hi = Vec3::Constant(-1e300);
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() == 0) continue;
    lo = lo.cwiseMin(Vec3(p.mesh.vertices.colwise().minCoeff().transpose()));
    hi = hi.cwiseMax(Vec3(p.mesh.vertices.colwise().maxCoeff().transpose()));
  }
  return {lo, hi};
}

Vec3 centroid(const AssemblyPart& p) { return p.mesh.vertices.colwise().mean().transpose(); }

void expect_grounded(const std::vector<AssemblyPart>& parts) {
  const auto [lo, hi] = bounds(parts);
  EXPECT_NEAR(lo[2], 0.0, 1e-12);
  EXPECT_NEAR(lo[0] + hi[0], 0.0, 1e-12);
  EXPECT_NEAR(lo[1] + hi[1], 0.0, 1e-12);
}

OrientGroundResult run(Assembly& a) { return orient_and_ground(a.parts, a.joints, a.loops, a.ports); }

// The point of `part` that started at vertex `index` stays with the joint
// origin that started there.
Vec3 vertex(const Assembly& a, std::size_t part, Eigen::Index index) {
  return a.parts[part].mesh.vertices.row(index).transpose();
}

TEST(OrientAndGround, ArmLyingOnItsSideStandsUp) {
  // Authored hanging from its base (a ceiling mount): kept as it is.
  {
    Assembly a = arm();
    turn(a, Eigen::Matrix3d(Rot(rad(180), Vec3::UnitY())));
    EXPECT_FALSE(run(a).rotation.has_value());
  }
  // Exported Y-up, and tilted.
  for (const Eigen::Matrix3d& lying : {Eigen::Matrix3d(Rot(rad(-90), Vec3::UnitX())),
                                      Eigen::Matrix3d(Rot(rad(37), Vec3(1, 2, 0).normalized()))}) {
    Assembly a = arm();
    turn(a, lying);
    const auto result = run(a);
    ASSERT_TRUE(result.rotation.has_value());
    const Vec3 shift = result.shift.value_or(Vec3::Zero());
    // Waist vertical, base at the bottom, the chain above it.
    EXPECT_NEAR(std::abs(vec(*a.joints[0].axis)[2]), 1.0, 1e-9);
    EXPECT_NEAR(bounds({a.parts[0]}).first[2], 0.0, 1e-12);
    EXPECT_NEAR(bounds({a.parts[0]}).second[2], 0.1, 1e-9);
    EXPECT_NEAR(bounds(a.parts).second[2], 0.9, 1e-9);
    expect_grounded(a.parts);
    // Joint origins, loop joints and ports moved with the geometry: the
    // waist origin sits on the base's top face centre, the others on the
    // corners they started on.
    EXPECT_NEAR(vec(a.joints[0].origin_xyz)[2], 0.1, 1e-9);
    Assembly ref = arm();
    const Eigen::Matrix3d total = *result.rotation * lying;
    for (const auto& [moved, start] : {std::pair{vec(a.joints[1].origin_xyz), vec(ref.joints[1].origin_xyz)},
                                       std::pair{vec(a.loops[0].origin_xyz), vec(ref.loops[0].origin_xyz)},
                                       std::pair{vec(a.ports[0].xyz), vec(ref.ports[0].xyz)}}) {
      EXPECT_LT((moved - (total * start - shift)).norm(), 1e-12);
    }
  }
}

// A figure modelled freely (no face along two world axes): two feet flat on
// the floor, turned about Z, a tall body leaning 6 degrees over them and a
// head turning about the body's long axis.
Assembly leaning_figure() {
  Assembly a;
  const Eigen::Matrix3d yaw = Rot(rad(30), Vec3::UnitZ()).toRotationMatrix();
  const Eigen::Matrix3d lean = Rot(rad(6), Vec3::UnitX()).toRotationMatrix();
  const Vec3 neck = Vec3(0, 0, 0.66) + lean * Vec3(0, 0, 0.6), along = lean * Vec3::UnitZ();
  const auto placed = [](AssemblyPart p, const Eigen::Matrix3d& r, const Vec3& at) {
    p.mesh.vertices = ((p.mesh.vertices * r.transpose()).rowwise() + at.transpose()).eval();
    return p;
  };
  a.parts = {placed(box("foot_l", Vec3(0.25, 0.1, 0.06), Vec3(0, 0, 0.03)), yaw, Vec3(0, 0.12, 0)),
             placed(box("foot_r", Vec3(0.25, 0.1, 0.06), Vec3(0, 0, 0.03)), yaw, Vec3(0, -0.12, 0)),
             placed(box("body", Vec3(0.3, 0.2, 1.2), Vec3::Zero()), lean * yaw, Vec3(0, 0, 0.66)),
             disc("head", 0.1, 0.2, along, neck + 0.1 * along)};
  a.joints = {joint("body", "head", JointKind::REVOLUTE, Triple{along[0], along[1], along[2]},
                    {neck[0], neck[1], neck[2]})};
  return a;
}

// A turn that is not axis-aligned only for an input that is itself tilted:
// feet level on the floor keep the frame, the same figure tilted as a whole
// is stood up, and a figure standing level on another world axis is stood
// on that axis, not on its measured lean.
TEST(OrientAssembly, ALevelFootingKeepsTheFrameATiltedOneIsTurned) {
  Assembly level = leaning_figure();
  ASSERT_FALSE(faces_axis_aligned(level.parts));
  EXPECT_TRUE(stands_level(level.parts, Vec3::UnitZ()));
  EXPECT_FALSE(stands_level(level.parts, -Vec3::UnitZ()));
  EXPECT_FALSE(orient_assembly(level.parts, level.joints).has_value());

  Assembly tilted = leaning_figure();
  turn(tilted, Rot(rad(8), Vec3(1, 2, 0).normalized()).toRotationMatrix());
  EXPECT_FALSE(stands_level(tilted.parts, Vec3::UnitZ()));
  const auto r = orient_assembly(tilted.parts, tilted.joints);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(is_world_axis(r->transpose() * Vec3::UnitZ()));

  Assembly y_up = leaning_figure();
  turn(y_up, Rot(rad(-90), Vec3::UnitX()).toRotationMatrix());  // +Z -> +Y
  const auto stood = orient_assembly(y_up.parts, y_up.joints);
  ASSERT_TRUE(stood.has_value());
  EXPECT_TRUE((stood->transpose() * Vec3::UnitZ()).isApprox(Vec3::UnitY(), 1e-12));
}

// A figure exported in a pose other than the one it was drawn in: a square
// pelvis (the part no joint moved; `pelvis_yaw` turns it about Z), and
// torso, head, legs and arms (faceted cylinders) swung about their joints
// off every world axis, one leg lower than the other so that no footing
// stands level. The limbs carry most of the surface, so the faces pooled
// over the whole lie along one world axis only. The joint tree answers with
// the waist, measured 14 degrees off the vertical as the swung torso leans.
Assembly posed_figure(double pelvis_yaw) {
  Assembly a;
  const Vec3 hip(0, 0, 0.9);
  const Vec3 torso = Vec3(0.15, 0.2, 0.97).normalized();
  a.parts = {testing::part("pelvis", geometry::transform_mesh(geometry::shapes::box(Vec3(0.3, 0.2, 0.12)),
                                                               Eigen::Isometry3d(Eigen::Translation3d(hip) *
                                                                                 Rot(rad(pelvis_yaw), Vec3::UnitZ())))),
             disc("torso", 0.14, 0.5, torso, hip + 0.32 * torso),
             disc("head", 0.1, 0.2, Vec3(0.3, -0.2, 0.93), hip + 0.72 * torso + Vec3(0, 0, 0.12))};
  struct Limb {
    const char* name;
    Vec3 at, along;
    double radius, length;
  };
  for (const Limb& l : {Limb{"leg_l", Vec3(0, 0.08, 0.84), Vec3(0.2, 0.3, -0.93), 0.07, 0.8},
                        Limb{"leg_r", Vec3(0, -0.08, 0.84), Vec3(-0.35, -0.15, -0.92), 0.07, 0.7},
                        Limb{"arm_l", Vec3(0, 0.2, 1.4), Vec3(0.3, 0.6, -0.74), 0.05, 0.6},
                        Limb{"arm_r", Vec3(0, -0.2, 1.4), Vec3(-0.5, -0.3, -0.81), 0.05, 0.6}}) {
    const Vec3 d = l.along.normalized();
    a.parts.push_back(disc(l.name, l.radius, l.length, d, l.at + 0.5 * l.length * d));
  }
  a.joints = {joint("pelvis", "torso", JointKind::REVOLUTE, Triple{torso[0], torso[1], torso[2]}, {0, 0, 0.96}),
              joint("pelvis", "leg_l", JointKind::REVOLUTE, Triple{0.9, 0.3, 0.3}, {0, 0.08, 0.84}),
              joint("pelvis", "leg_r", JointKind::REVOLUTE, Triple{0.95, -0.2, 0.25}, {0, -0.08, 0.84}),
              joint("torso", "head", JointKind::REVOLUTE, Triple{0.3, -0.2, 0.93}, {0.1, 0.14, 1.4})};
  for (const char* arm : {"arm_l", "arm_r"})
    a.joints.push_back(joint("torso", arm, JointKind::REVOLUTE, Triple{0.2, 0.95, 0.25}, {0, 0, 1.4}));
  return a;
}

// The parts that stayed square keep the frame the figure was drawn in: its
// pelvis unmoved, or turned about the vertical only, still lies along the
// world Z axis, so the posed figure is not turned by the lean its joints
// measure. The same figure tilted as a whole, about a slanted axis or about
// a level one (its parts then keep X at most), is still stood up.
TEST(OrientAssembly, APosedFigureKeepsTheFrameItWasDrawnIn) {
  for (const double yaw : {0.0, 30.0}) {
    Assembly posed = posed_figure(yaw);
    ASSERT_FALSE(faces_axis_aligned(posed.parts)) << yaw;
    ASSERT_FALSE(stands_level(posed.parts, Vec3::UnitZ())) << yaw;
    EXPECT_EQ(kept_world_axes(posed.parts), (std::array<bool, 3>{yaw == 0.0, yaw == 0.0, true})) << yaw;
    EXPECT_FALSE(orient_assembly(posed.parts, posed.joints).has_value()) << yaw;

    for (const Eigen::Matrix3d& tilt : {Eigen::Matrix3d(Rot(rad(20), Vec3(1, 2, 0.5).normalized())),
                                        Eigen::Matrix3d(Rot(rad(25), Vec3::UnitX()))}) {
      Assembly tilted = posed_figure(yaw);
      turn(tilted, tilt);
      EXPECT_FALSE(kept_world_axes(tilted.parts)[2]) << yaw;
      const auto r = orient_assembly(tilted.parts, tilted.joints);
      ASSERT_TRUE(r.has_value()) << yaw;
      EXPECT_FALSE(is_world_axis(r->transpose() * Vec3::UnitZ())) << yaw;
      // Stood up on its waist: the drawn vertical is vertical again but for
      // the waist's measured lean.
      EXPECT_GT((*r * tilt * Vec3::UnitZ()).z(), std::cos(rad(15))) << yaw;
    }
  }
}

TEST(OrientAndGround, CartComesOutWheelsDown) {
  for (const Eigen::Matrix3d& lying : {Eigen::Matrix3d(Rot(rad(90), Vec3::UnitX())),
                                      Eigen::Matrix3d(Rot(rad(180), Vec3::UnitY())),
                                      Eigen::Matrix3d(Rot(rad(37), Vec3(1, 2, 0).normalized()))}) {
    Assembly a = cart();
    turn(a, lying);
    ASSERT_TRUE(run(a).rotation.has_value());
    expect_grounded(a.parts);
    const double chassis_z = centroid(a.parts[0])[2];
    for (std::size_t i = 1; i < a.parts.size(); ++i) {
      EXPECT_NEAR(centroid(a.parts[i])[2], 0.1, 1e-9);  // every wheel rests on the floor
      EXPECT_LT(centroid(a.parts[i])[2], chassis_z);
      EXPECT_NEAR(std::abs(vec(*a.joints[i - 1].axis)[2]), 0.0, 1e-9);  // axles horizontal
    }
  }
}

TEST(OrientAndGround, DroneComesOutRotorsUp) {
  for (const Eigen::Matrix3d& lying : {Eigen::Matrix3d(Rot(rad(90), Vec3::UnitX())),
                                      Eigen::Matrix3d(Rot(rad(180), Vec3::UnitX())),
                                      Eigen::Matrix3d(Rot(rad(37), Vec3(1, 2, 0).normalized()))}) {
    Assembly a = drone();
    turn(a, lying);
    ASSERT_TRUE(run(a).rotation.has_value());
    expect_grounded(a.parts);
    for (const auto& j : a.joints) EXPECT_TRUE(vec(*j.axis).isApprox(Vec3(0, 0, 1), 1e-12));
    EXPECT_GT(centroid(a.parts[1])[2], centroid(a.parts[0])[2]);
  }
}

TEST(OrientAndGround, AmbiguousCubeKeepsItsFrame) {
  Assembly a;
  a.parts = {box("cube", Vec3(1, 1, 1), Vec3(3, -2, 5))};
  const auto result = run(a);
  EXPECT_FALSE(result.rotation.has_value());
  ASSERT_TRUE(result.shift.has_value());
  EXPECT_TRUE(result.shift->isApprox(Vec3(3, -2, 4.5)));
  EXPECT_TRUE(bounds(a.parts).second.isApprox(Vec3(0.5, 0.5, 1)));
}

TEST(OrientAndGround, IdempotentAndDeterministic) {
  for (Assembly (*make)() : {&arm, &cart, &drone}) {
    Assembly a = make();
    turn(a, Eigen::Matrix3d(Rot(rad(70), Vec3(1, 1, 0).normalized())));
    Assembly b = a;
    const auto ra = run(a);
    const auto rb = run(b);
    ASSERT_TRUE(ra.rotation.has_value());
    EXPECT_EQ(*ra.rotation, *rb.rotation);
    EXPECT_EQ(*ra.shift, *rb.shift);
    for (std::size_t i = 0; i < a.parts.size(); ++i) EXPECT_EQ(a.parts[i].mesh.vertices, b.parts[i].mesh.vertices);
    EXPECT_EQ(a.joints, b.joints);
    const auto again = run(a);  // a second run changes nothing
    EXPECT_FALSE(again.rotation.has_value());
    EXPECT_FALSE(again.shift.has_value());
    EXPECT_EQ(a.joints, b.joints);
  }
}

TEST(OrientAndGround, OptionsSwitchEachStep) {
  Assembly a = drone();
  turn(a, Eigen::Matrix3d(Rot(rad(90), Vec3::UnitX())));
  const Assembly before = a;
  auto result = orient_and_ground(a.parts, a.joints, a.loops, a.ports, {.orient_up = false, .ground = false});
  EXPECT_FALSE(result.rotation || result.shift);
  EXPECT_EQ(a.joints, before.joints);
  result = orient_and_ground(a.parts, a.joints, a.loops, a.ports, {.orient_up = false, .ground = true});
  EXPECT_FALSE(result.rotation.has_value());
  EXPECT_TRUE(result.shift.has_value());
  EXPECT_TRUE(vec(*a.joints[0].axis).isApprox(vec(*before.joints[0].axis)));
}

TEST(OrientAssembly, RotorShortcut) {
  const auto rotor = [](std::optional<Triple> axis) {
    return joint("frame", "prop", JointKind::CONTINUOUS, axis, {0, 0, 0}, std::string(joints::kRotorSource));
  };
  const auto tilt = [](double deg) { return Triple{std::sin(rad(deg)), 0.0, std::cos(rad(deg))}; };
  // The cart's wheels would say +Y is up; the rotor joint decides alone,
  // unless it names X on this input authored along the world axes.
  Assembly a = cart();
  turn(a, Eigen::Matrix3d(Rot(rad(-90), Vec3::UnitX())));
  const auto parts_before = a.parts;
  struct Case {
    std::vector<JointPrediction> rotors;
    std::optional<Vec3> up_from;  // the input direction turned onto +Z, nullopt for no rotation
  };
  const std::vector<Case> cases = {
      {{rotor(tilt(1.0))}, std::nullopt},                                      // snapped to +Z
      {{rotor(tilt(3.0))}, std::nullopt},  // faces along the world axes: the nearest axis, +Z
      {{rotor(std::nullopt), rotor(Triple{0, 1, 0}), rotor(Triple{1, 0, 0})}, Vec3(0, 1, 0)},  // first with an axis
      {{rotor(Triple{0, 0, -1})}, Vec3(0, 0, -1)},
      {{rotor(Triple{1, 0, 0})}, Vec3(0, 1, 0)},  // X never: the wheels decide
      {{rotor(Triple{0, 0, 0})}, std::nullopt},   // no direction: no answer
      {{rotor(Triple{NAN, 0, 1})}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto parts = a.parts;
    auto js = a.joints;
    js.insert(js.end(), cases[i].rotors.begin(), cases[i].rotors.end());
    const auto r = orient_assembly(parts, js);
    ASSERT_EQ(r.has_value(), cases[i].up_from.has_value()) << i;
    if (!r) {
      EXPECT_EQ(parts[0].mesh.vertices, parts_before[0].mesh.vertices) << i;
      continue;
    }
    EXPECT_TRUE((r->transpose() * Vec3::UnitZ()).isApprox(*cases[i].up_from, 1e-12)) << i;
  }
  // On a cart that is itself slanted, a small rotor tilt is corrected.
  {
    Assembly slanted = a;
    turn(slanted, Eigen::Matrix3d(Rot(rad(7), Vec3(1, 2, 3).normalized())));
    std::vector<JointPrediction> js = {rotor(tilt(3.0))};
    ASSERT_TRUE(orient_assembly(slanted.parts, js).has_value());
    EXPECT_TRUE(vec(*js[0].axis).isApprox(Vec3(0, 0, 1), 1e-12));
  }
  // Straight down: the half turn about X.
  auto parts = a.parts;
  std::vector<JointPrediction> down = {rotor(Triple{0, 0, -1})};
  EXPECT_EQ(*orient_assembly(parts, down), Eigen::Matrix3d(Vec3(1, -1, -1).asDiagonal()));
}

TEST(DecideUp, PriorityAndBoundaries) {
  const Vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  const auto la = [](Vec3 axis, double e) { return std::optional<LongAxis>(LongAxis{axis, e}); };
  const Vec3 cos05(0.5, std::sqrt(0.75), 0.0);  // |cos| to X exactly 0.5
  const Vec3 cos03(0.3, std::sqrt(1 - 0.09), 0.0);
  const Vec3 cos06(0.6, 0.8, 0.0);
  const Vec3 cos08(0.8, 0.6, 0.0);
  struct Case {
    const char* name;
    UpSources sources;
    std::optional<Vec3> axle;
    std::optional<Vec3> expected;
  };
  // long_up: the long axis signed as the parts rest, present only for a column.
  const std::vector<Case> cases = {
      {"vehicle beats joint tree", {y, true, la(x, 3.0), x, z}, std::nullopt, z},
      {"ambiguous, elongated column, across: long axis", {y, true, la(-x, 1.3), x, {}}, std::nullopt, x},
      {"ambiguous, elongated bar lying flat: joints", {y, true, la(x, 3.0), {}, {}}, std::nullopt, y},
      {"elongation exactly 1.25 keeps the joints", {y, true, la(x, 1.25), x, {}}, std::nullopt, y},
      {"|cos| exactly 0.5 is not across", {cos05, true, la(x, 3.0), x, {}}, std::nullopt, cos05},
      {"|cos| 0.6 keeps the joints", {cos06, true, la(x, 3.0), x, {}}, std::nullopt, cos06},
      {"trusted root keeps the joints", {y, false, la(x, 3.0), x, {}}, std::nullopt, y},
      {"column, axle across the long axis", {{}, false, la(x, 1.7), x, {}}, cos03, cos03},
      {"column, axle along the long axis", {{}, false, la(-x, 1.7), x, {}}, cos08, x},
      {"column, no axle", {{}, false, la(Vec3(0, 0, -1), 1.7), z, {}}, std::nullopt, z},
      {"column resting the other way", {{}, false, la(Vec3(0, 0, 1), 1.7), -z, {}}, std::nullopt, -z},
      {"bar lying flat, no axle: nothing", {{}, false, la(x, 3.0), {}, {}}, std::nullopt, std::nullopt},
      {"bar lying flat: the axle", {{}, false, la(x, 3.0), {}, {}}, cos08, cos08},
      {"elongation exactly 1.6 is compact", {{}, false, la(x, 1.6), x, {}}, cos08, cos08},
      {"compact, no axle: nothing", {{}, false, la(x, 1.6), x, {}}, std::nullopt, std::nullopt},
      {"no geometry, no axle: nothing", {{}, false, std::nullopt, {}, {}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const auto got = decide_up(c.sources, [&] {
      ++asked;
      return c.axle;
    });
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_TRUE(got->isApprox(*c.expected)) << c.name << ": " << got->transpose();
    }
    EXPECT_EQ(asked, (c.sources.vehicle || c.sources.joint_tree) ? 0 : 1) << c.name;
  }
}

TEST(ApplyExtraRotation, JointsLoopJointsAndPortsStayOnTheirGeometry) {
  Assembly a = arm();
  run(a);
  // Mark where the upper link's joint, the loop joint and the port sit.
  const Assembly before = a;
  const Eigen::Matrix3d extra = Rot(rad(90), Vec3::UnitX()).toRotationMatrix();
  std::vector<std::vector<double>> m(3, std::vector<double>(3));
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m[i][k] = extra(i, k);
  const auto result = apply_extra_rotation(a.parts, a.joints, a.loops, a.ports, m);
  ASSERT_TRUE(result.rotation && result.shift);
  expect_grounded(a.parts);
  const auto moved = [&](const Triple& p) { return Vec3(extra * vec(p) - *result.shift); };
  for (std::size_t i = 0; i < a.parts.size(); ++i)
    EXPECT_TRUE(vertex(a, i, 0).isApprox(moved({vertex(before, i, 0)[0], vertex(before, i, 0)[1],
                                                 vertex(before, i, 0)[2]}), 1e-12));
  for (std::size_t i = 0; i < a.joints.size(); ++i)
    EXPECT_TRUE(vec(a.joints[i].origin_xyz).isApprox(moved(before.joints[i].origin_xyz), 1e-12));
  EXPECT_TRUE(vec(a.loops[0].origin_xyz).isApprox(moved(before.loops[0].origin_xyz), 1e-12));
  EXPECT_TRUE(vec(a.ports[0].xyz).isApprox(moved(before.ports[0].xyz), 1e-12));
  EXPECT_TRUE(geometry::rpy_to_matrix(a.ports[0].rpy).isApprox(extra, 1e-12));
}

TEST(ApplyExtraRotation, IgnoresIdentityAndMalformedRefusesNonRotations) {
  Assembly a = arm();
  run(a);
  const Assembly before = a;
  const std::vector<std::vector<double>> identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1 + 1e-6}};
  const std::vector<std::vector<double>> two_rows = {{0, 1, 0}, {1, 0, 0}};
  const std::vector<std::vector<double>> short_row = {{0, -1}, {1, 0, 0}, {0, 0, 1}};
  for (const auto& m : {identity, two_rows, short_row}) {
    const auto result = apply_extra_rotation(a.parts, a.joints, a.loops, a.ports, m);
    EXPECT_FALSE(result.rotation || result.shift);
  }
  const std::vector<std::vector<double>> scale = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  const std::vector<std::vector<double>> mirror = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<std::vector<double>> nan = {{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& m : {scale, mirror, nan})
    EXPECT_THROW(apply_extra_rotation(a.parts, a.joints, a.loops, a.ports, m), std::invalid_argument);
  EXPECT_EQ(a.joints, before.joints);
  EXPECT_EQ(a.parts[0].mesh.vertices, before.parts[0].mesh.vertices);
}

}  // namespace
}  // namespace kinemora::orient
