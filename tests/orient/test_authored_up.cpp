// The up direction a person would choose, on small assemblies generated here
// the way CAD tools author them, and the reported transform that maps every
// input vertex onto the output one.
#include <cmath>
#include <numbers>
#include <string>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "kinemora/joints/rotors.hpp"
#include "kinemora/orient/authored_up.hpp"
#include "kinemora/orient/axle_fallback.hpp"
#include "kinemora/orient/vehicle_test.hpp"
#include "kinemora/orient/orient.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/orient/snap.hpp"
#include "kinemora/orient/stacking.hpp"
#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

using testing::box;
using testing::disc;
using testing::joint;
using testing::vec;
using Rot = Eigen::AngleAxisd;
using Mat3 = Eigen::Matrix3d;

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

struct Assembly {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

void turn(Assembly& a, const Mat3& r) { testing::turn(a.parts, a.joints, r); }

Assembly turned(Assembly a, const Mat3& r) {
  turn(a, r);
  return a;
}

Assembly without_joints(Assembly a) {
  a.joints.clear();
  return a;
}

Assembly all_fixed(Assembly a) {
  for (auto& j : a.joints) {
    j.kind = JointKind::FIXED;
    j.axis.reset();
  }
  return a;
}

// A six-axis industrial arm at its zero pose, authored Z-up: a heavy base,
// the waist, an upright upper arm and a forearm reaching out along X, so the
// arm reaches farther than it stands tall.
Assembly six_axis_arm() {
  Assembly a;
  a.parts = {box("base", Vec3(0.30, 0.30, 0.20), Vec3(0, 0, 0.10)),
             disc("waist", 0.10, 0.15, Vec3::UnitZ(), Vec3(0, 0, 0.275)),
             box("upper_arm", Vec3(0.12, 0.12, 0.50), Vec3(0, 0, 0.60)),
             box("forearm", Vec3(0.90, 0.10, 0.10), Vec3(0.40, 0, 0.90)),
             disc("wrist", 0.05, 0.10, Vec3::UnitX(), Vec3(0.90, 0, 0.90)),
             disc("flange", 0.04, 0.03, Vec3::UnitX(), Vec3(0.965, 0, 0.90))};
  a.joints = {joint("base", "waist", JointKind::REVOLUTE, Triple{0, 0, 1}, {0, 0, 0.20}),
              joint("waist", "upper_arm", JointKind::REVOLUTE, Triple{0, 1, 0}, {0, 0, 0.35}),
              joint("upper_arm", "forearm", JointKind::REVOLUTE, Triple{0, 1, 0}, {0, 0, 0.85}),
              joint("forearm", "wrist", JointKind::REVOLUTE, Triple{1, 0, 0}, {0.85, 0, 0.90}),
              joint("wrist", "flange", JointKind::REVOLUTE, Triple{1, 0, 0}, {0.95, 0, 0.90})};
  return a;
}

// The same arm as a derivation may hang it: the shoulder also on the base,
// so the root carries two differing axes (an ambiguous root).
Assembly six_axis_arm_ambiguous() {
  Assembly a = six_axis_arm();
  a.joints[1].parent = "base";
  return a;
}

// A rail 300 mm long with a carriage riding on it.
Assembly rail_with_carriage() {
  Assembly a;
  a.parts = {box("rail", Vec3(0.30, 0.04, 0.02), Vec3(0.15, 0, 0.01)),
             box("carriage", Vec3(0.06, 0.06, 0.03), Vec3(0.20, 0, 0.035))};
  a.joints = {joint("rail", "carriage", JointKind::PRISMATIC, Triple{1, 0, 0}, {0.20, 0, 0.02})};
  return a;
}

// A flat cart: a chassis plate over four wheels on axles along Y.
Assembly flat_cart() {
  Assembly a;
  a.parts = {box("chassis", Vec3(1.0, 0.6, 0.08), Vec3(0, 0, 0.20))};
  int i = 0;
  for (const double x : {0.4, -0.4})
    for (const double y : {0.35, -0.35}) {
      const std::string name = "wheel_" + std::to_string(i++);
      a.parts.push_back(disc(name, 0.1, 0.05, Vec3::UnitY(), Vec3(x, y, 0.1)));
      a.joints.push_back(joint("chassis", name, JointKind::CONTINUOUS, Triple{0, 1, 0}, {x, y, 0.1}));
    }
  return a;
}

// The bundled sample mechanism (examples/generate_sample.py), in metres: a
// slewing jib and a linear stage on one base plate.
Assembly sample_mechanism() {
  const auto lohi = [](const std::string& name, Vec3 lo, Vec3 hi) { return box(name, (hi - lo) / 1000, (hi + lo) / 2000); };
  Assembly a;
  a.parts = {lohi("base_plate", Vec3(-180, -120, 0), Vec3(180, 120, 15)),
             testing::part("turret", geometry::shapes::translated(geometry::shapes::cylinder(0.020, 0.220, 64),
                                                                  Vec3(-0.110, 0, 0.125))),
             lohi("jib", Vec3(-130, -12, 235), Vec3(10, 12, 255)), lohi("rail", Vec3(0, -15, 15), Vec3(160, 15, 33)),
             lohi("slider", Vec3(40, -28, 33), Vec3(100, 28, 63)),
             lohi("control_box", Vec3(60, 60, 15), Vec3(160, 110, 55))};
  a.joints = {joint("base_plate", "turret", JointKind::REVOLUTE, Triple{0, 0, 1}, {-0.110, 0, 0.015}),
              joint("turret", "jib", JointKind::FIXED), joint("base_plate", "rail", JointKind::FIXED),
              joint("rail", "slider", JointKind::PRISMATIC, Triple{1, 0, 0}, {0.07, 0, 0.033}),
              joint("base_plate", "control_box", JointKind::FIXED)};
  return a;
}

// A column arm authored Y-up (as many CAD tools export): a base plate, a
// column turning about Y and an arm across its top.
Assembly y_up_column_arm() {
  Assembly a;
  a.parts = {box("base", Vec3(0.25, 0.03, 0.25), Vec3(0, 0.015, 0)),
             disc("column", 0.03, 0.40, Vec3::UnitY(), Vec3(0, 0.23, 0)),
             box("arm", Vec3(0.35, 0.05, 0.06), Vec3(0.14, 0.455, 0))};
  a.joints = {joint("base", "column", JointKind::REVOLUTE, Triple{0, 1, 0}, {0, 0.03, 0}),
              joint("column", "arm", JointKind::FIXED)};
  return a;
}

// A quadrotor, Z-up, whose GPS mast rises farther above the propellers than
// its legs reach below them; its rotor joints are the multirotor detector's.
Assembly quadrotor() {
  Assembly a;
  a.parts = {box("body", Vec3(0.16, 0.16, 0.05), Vec3(0, 0, 0.045)), box("arm_x", Vec3(0.40, 0.02, 0.02), Vec3(0, 0, 0.05)),
             box("arm_y", Vec3(0.02, 0.40, 0.02), Vec3(0, 0, 0.05)),
             disc("mast", 0.006, 0.19, Vec3::UnitZ(), Vec3(0, 0, 0.165))};
  const std::vector<Vec3> stations = {Vec3(0.2, 0, 0), Vec3(-0.2, 0, 0), Vec3(0, 0.2, 0), Vec3(0, -0.2, 0)};
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const std::string n = std::to_string(i);
    a.parts.push_back(disc("motor_" + n, 0.02, 0.04, Vec3::UnitZ(), stations[i] + Vec3(0, 0, 0.08)));
    a.parts.push_back(disc("prop_" + n, 0.09, 0.006, Vec3::UnitZ(), stations[i] + Vec3(0, 0, 0.103)));
  }
  for (const double x : {0.06, -0.06})
    for (const double y : {0.06, -0.06}) a.parts.push_back(disc("leg", 0.005, 0.02, Vec3::UnitZ(), Vec3(x, y, 0.01)));
  for (std::size_t i = 0; i < a.parts.size(); ++i)
    if (a.parts[i].mesh.name == "leg") a.parts[i].mesh.name += "_" + std::to_string(i);
  const auto layout = joints::detect_rotor_layout(a.parts);
  if (layout) a.joints = joints::build_rotor_tree(a.parts, {}, *layout);
  return a;
}

// A quadruped authored Z-up: a wide body with four two-segment legs hanging
// below it, each hip turning about X and each knee about Y.
Assembly quadruped() {
  Assembly a;
  a.parts = {box("body", Vec3(0.40, 0.20, 0.08), Vec3(0, 0, 0.40))};
  int i = 0;
  for (const double x : {0.15, -0.15})
    for (const double y : {0.12, -0.12}) {
      const std::string n = std::to_string(i++);
      a.parts.push_back(box("thigh_" + n, Vec3(0.03, 0.03, 0.18), Vec3(x, y, 0.27)));
      a.parts.push_back(box("shank_" + n, Vec3(0.025, 0.025, 0.18), Vec3(x, y, 0.09)));
      a.joints.push_back(joint("body", "thigh_" + n, JointKind::REVOLUTE, Triple{1, 0, 0}, {x, y, 0.36}));
      a.joints.push_back(joint("thigh_" + n, "shank_" + n, JointKind::REVOLUTE, Triple{0, 1, 0}, {x, y, 0.18}));
    }
  return a;
}

// The same quadruped with a hip motor (a disc about X) between the body and
// each thigh: four like discs in one plane on one axle pass for wheels.
Assembly quadruped_with_hip_motors() {
  Assembly a = quadruped();
  const std::size_t legs = a.joints.size() / 2;
  for (std::size_t i = 0; i < legs; ++i) {
    const std::string motor = "hip_motor_" + std::to_string(i);
    const Triple at = a.joints[2 * i].origin_xyz;
    a.parts.push_back(disc(motor, 0.045, 0.03, Vec3::UnitX(), vec(at) + Vec3(0.03, 0, 0)));
    a.joints[2 * i].parent = motor;
    a.joints[2 * i].axis = Triple{0, 1, 0};
    a.joints.push_back(joint("body", motor, JointKind::REVOLUTE, Triple{1, 0, 0}, at));
  }
  return a;
}

struct Case {
  std::string name;
  Assembly assembly;
  Vec3 up;  // the input direction a person would stand up, as +Z
};

std::vector<Case> cases() {
  const Mat3 y_to_z_authoring = Rot(rad(90), Vec3::UnitX()).toRotationMatrix();  // Y-up -> the same Z-up
  std::vector<Case> out = {
      {"six-axis arm", six_axis_arm(), Vec3::UnitZ()},
      {"six-axis arm, ambiguous root", six_axis_arm_ambiguous(), Vec3::UnitZ()},
      {"six-axis arm, no joints", without_joints(six_axis_arm()), Vec3::UnitZ()},
      {"rail with carriage", rail_with_carriage(), Vec3::UnitZ()},
      {"rail with carriage, fixed", all_fixed(rail_with_carriage()), Vec3::UnitZ()},
      {"flat cart", flat_cart(), Vec3::UnitZ()},
      {"flat cart, wheels fixed", all_fixed(flat_cart()), Vec3::UnitZ()},
      {"flat cart, no joints", without_joints(flat_cart()), Vec3::UnitZ()},
      {"sample mechanism", sample_mechanism(), Vec3::UnitZ()},
      {"sample mechanism, no joints", without_joints(sample_mechanism()), Vec3::UnitZ()},
      {"Y-up column arm", y_up_column_arm(), Vec3::UnitY()},
      {"Y-up column arm, no joints", without_joints(y_up_column_arm()), Vec3::UnitY()},
      {"quadrotor", quadrotor(), Vec3::UnitZ()},
      // A base above its chain is how an author models a ceiling mount.
      {"arm hung from a ceiling", turned(six_axis_arm(), Rot(rad(180), Vec3::UnitX()).toRotationMatrix()),
       Vec3::UnitZ()},
      {"quadruped on its legs", quadruped(), Vec3::UnitZ()},
      {"quadruped with hip motors", quadruped_with_hip_motors(), Vec3::UnitZ()},
      // The Z-up fixtures exported Y-up come back to their authored up.
      {"six-axis arm, exported Y-up", turned(six_axis_arm(), y_to_z_authoring.transpose()), Vec3::UnitY()},
      {"flat cart, exported Y-up", turned(flat_cart(), y_to_z_authoring.transpose()), Vec3::UnitY()},
      {"quadrotor, exported Y-up", turned(quadrotor(), y_to_z_authoring.transpose()), Vec3::UnitY()},
  };
  // Wherever the author placed it.
  for (auto& c : out) {
    const Vec3 offset(0.3, -0.2, 0.05);
    for (auto& p : c.assembly.parts) p.mesh.vertices.rowwise() += offset.transpose();
    for (auto& j : c.assembly.joints) j.origin_xyz = {j.origin_xyz[0] + offset[0], j.origin_xyz[1] + offset[1],
                                                      j.origin_xyz[2] + offset[2]};
  }
  return out;
}

Mat3 rows_of(const Json& rows) {
  Mat3 m;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m(i, k) = rows.at(i).at(k).get<double>();
  return m;
}

TEST(AuthoredUp, EachAssemblyStandsAsAPersonWouldStandIt) {
  for (auto& c : cases()) {
    SCOPED_TRACE(c.name);
    if (c.name.rfind("quadrotor", 0) == 0) {
      ASSERT_FALSE(c.assembly.joints.empty());  // the detector found it
    }
    Assembly a = c.assembly;
    std::vector<JointPrediction> loops;
    std::vector<PortFrame> ports;
    const auto placed = orient_and_ground(a.parts, a.joints, loops, ports);
    const Mat3 r = placed.rotation.value_or(Mat3::Identity());
    EXPECT_TRUE((r * c.up).isApprox(Vec3::UnitZ(), 1e-12)) << (r.transpose() * Vec3::UnitZ()).transpose();

    // The reported transform maps every input vertex and joint origin onto
    // the output one.
    const auto report = placement_report(placed.rotation, placed.shift);
    ASSERT_TRUE(report.has_value());  // every fixture stands off the origin
    const Mat3 rot = rows_of(report->at("rotation"));
    const Vec3 t(report->at("translation").at(0).get<double>(), report->at("translation").at(1).get<double>(),
                 report->at("translation").at(2).get<double>());
    for (std::size_t p = 0; p < a.parts.size(); ++p) {
      const Vertices expected = (c.assembly.parts[p].mesh.vertices * rot.transpose()).rowwise() + t.transpose();
      EXPECT_TRUE(a.parts[p].mesh.vertices.isApprox(expected, 1e-12)) << a.parts[p].mesh.name;
    }
    for (std::size_t j = 0; j < a.joints.size(); ++j)
      EXPECT_LT((vec(a.joints[j].origin_xyz) - (rot * vec(c.assembly.joints[j].origin_xyz) + t)).norm(), 1e-12);
  }
}

// CAD tools author Z-up or Y-up: whatever the axis-aligned pose an assembly
// comes in, X never becomes up.
TEST(AuthoredUp, XNeverBecomesUpOnAnAxisAlignedInput) {
  std::vector<Mat3> poses;
  for (const Vec3 axis : {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()})
    for (const double deg : {90.0, 180.0, 270.0}) poses.push_back(Rot(rad(deg), axis).toRotationMatrix());
  poses.push_back(Rot(rad(120), Vec3(1, 1, 1).normalized()).toRotationMatrix());
  for (const auto& c : cases()) {
    for (std::size_t i = 0; i < poses.size(); ++i) {
      Assembly a = turned(c.assembly, poses[i]);
      ASSERT_TRUE(faces_axis_aligned(a.parts));
      const auto r = orient_assembly(a.parts, a.joints);
      if (!r) continue;
      const Vec3 from = r->transpose() * Vec3::UnitZ();
      EXPECT_TRUE(is_world_axis(from)) << c.name << " pose " << i;
      EXPECT_LT(std::abs(from[0]), 0.5) << c.name << " pose " << i;
    }
  }
}

TEST(AuthoredUp, RotorsAboveTheirAirframe) {
  const Assembly q = quadrotor();
  const auto rotor = std::find_if(q.joints.begin(), q.joints.end(),
                                  [](const auto& j) { return j.source == joints::kRotorSource && j.axis; });
  ASSERT_NE(rotor, q.joints.end());
  // The detector reads up from how far the aircraft reaches past the rotor
  // plane; the mast outreaches the legs, so its axis points down.
  EXPECT_TRUE(vec(*rotor->axis).isApprox(-Vec3::UnitZ())) << vec(*rotor->axis).transpose();
  EXPECT_TRUE(rotor_up(q.parts, q.joints)->isApprox(Vec3::UnitZ()));
  const Assembly flipped = turned(q, Rot(rad(180), Vec3::UnitX()).toRotationMatrix());
  EXPECT_TRUE(rotor_up(flipped.parts, flipped.joints)->isApprox(-Vec3::UnitZ()));
  // Rotors level with the airframe: the axis keeps the sign it came with.
  Assembly level = q;
  for (auto& p : level.parts)
    if (p.mesh.name.rfind("motor_", 0) == 0 || p.mesh.name.rfind("prop_", 0) == 0)
      p.mesh.vertices.col(2).array() -= p.mesh.vertices.col(2).mean() - 0.045;
  const Vec3 given = vec(*rotor->axis);
  EXPECT_TRUE(rotor_up(level.parts, level.joints)->isApprox(given));
}

// Nothing hanging below its base turns an authored assembly over.
TEST(AuthoredUp, ABaseAboveItsChainKeepsTheAuthoredUp) {
  const Assembly hung = turned(six_axis_arm(), Rot(rad(180), Vec3::UnitX()).toRotationMatrix());
  EXPECT_TRUE(authored_up(hung.parts, hung.joints).isApprox(Vec3::UnitZ()));
  const Assembly legged = quadruped();
  EXPECT_TRUE(authored_up(legged.parts, legged.joints).isApprox(Vec3::UnitZ()));
  // Hip motors on one axle give an axle pointing down to the legs, but they
  // are no vehicle's wheels (the legs reach below them): the authored up stands.
  const Assembly motors = quadruped_with_hip_motors();
  EXPECT_FALSE(looks_like_vehicle(motors.parts));
  const auto axle = wheel_axle_up_fallback(motors.parts, motors.joints);
  ASSERT_TRUE(axle.has_value());
  EXPECT_LT((*axle)[2], -0.9);  // from the motors down to the legs
  EXPECT_TRUE(authored_up(motors.parts, motors.joints).isApprox(Vec3::UnitZ()));
  // A table (top above its legs) authored Z-up stays as it is.
  Assembly table;
  table.parts = {box("top", Vec3(1.0, 0.6, 0.03), Vec3(0, 0, 0.735))};
  for (const double x : {0.45, -0.45})
    for (const double y : {0.25, -0.25})
      table.parts.push_back(box("leg" + std::to_string(table.parts.size()), Vec3(0.05, 0.05, 0.72), Vec3(x, y, 0.36)));
  EXPECT_TRUE(authored_up(table.parts, table.joints).isApprox(Vec3::UnitZ()));
}

TEST(Stacking, RestsColumnsAndFloors) {
  const Assembly arm = y_up_column_arm();
  const auto along_y = part_boxes(arm.parts, frame_along(Vec3::UnitY()));
  EXPECT_TRUE(rests_on(along_y, *widest(along_y)));
  const auto along_minus_y = part_boxes(arm.parts, frame_along(-Vec3::UnitY()));
  EXPECT_FALSE(rests_on(along_minus_y, *widest(along_minus_y)));
  // A rail with its carriage is a bar, not a column: the rail spans it all.
  const Assembly rail = rail_with_carriage();
  EXPECT_FALSE(column_like(part_boxes(rail.parts, frame_along(Vec3::UnitX()))));
  // A row of segments lying on a Z floor along Y covers that floor; the same
  // row standing along Y does not.
  Assembly row;
  for (int i = 0; i < 5; ++i) row.parts.push_back(box("s" + std::to_string(i), Vec3(0.1, 0.18, 0.1), Vec3(0, 0.2 * i, 0.05)));
  const auto lying = part_boxes(row.parts, frame_along(Vec3::UnitY()));
  EXPECT_TRUE(column_like(lying));
  EXPECT_GT(floor_cover(lying), kLyingCover);
  EXPECT_TRUE(authored_up(row.parts, row.joints).isApprox(Vec3::UnitZ()));
}

}  // namespace
}  // namespace kinemora::orient
