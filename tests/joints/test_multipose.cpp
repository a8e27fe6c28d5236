// Joints measured from two poses and from captured tracks: the analytic
// cases of the rigid-motion math, part pairing, the two-pose solve on box
// assemblies (residual check included) and the trajectory fit.
#include <cmath>
#include <numbers>
#include <optional>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "kinemora/joints/multipose.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::joints::multipose {
namespace {

constexpr double kPi = std::numbers::pi;

Mat3 rot(double deg, const Vec3& axis) { return Eigen::AngleAxisd(deg * kPi / 180.0, axis.normalized()).matrix(); }

// Rotation by `deg` about the line through `p` along `axis`, then a slide.
RigidMotion about_line(double deg, const Vec3& axis, const Vec3& p, const Vec3& slide = Vec3::Zero()) {
  RigidMotion m;
  m.r = rot(deg, axis);
  m.t = p - m.r * p + slide;
  return m;
}

void expect_triple(const std::optional<Triple>& got, const Vec3& want, double tol = 1e-9) {
  ASSERT_TRUE(got.has_value());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((*got)[k], want(k), tol) << "component " << k;
}

TEST(MultiposeEdge, AnalyticTable) {
  const Triple at{0.3, 0.4, 0.5};
  struct Case {
    const char* what;
    RigidMotion m;
    JointKind kind;
    std::optional<Vec3> axis;
    double upper;
  };
  const Vec3 z = Vec3::UnitZ();
  const std::vector<Case> cases = {
      {"identity", {}, JointKind::FIXED, std::nullopt, 0.0},
      {"1.4 deg + 0.05 mm", {rot(1.4, z), Vec3(0.00005, 0, 0)}, JointKind::FIXED, std::nullopt, 0.0},
      {"1.4 deg + 5 cm", {rot(1.4, z), Vec3(0.05, 0, 0)}, JointKind::PRISMATIC, Vec3::UnitX(), 0.05},
      {"slide of exactly eps", {Mat3::Identity(), Vec3(0, 0.0001, 0)}, JointKind::PRISMATIC, Vec3::UnitY(), 0.0001},
      {"+90 about z through (1,0,0)", about_line(90, z, {1, 0, 0}), JointKind::REVOLUTE, z, kPi / 2},
      {"-90 about z", about_line(-90, z, {1, 0, 0}), JointKind::REVOLUTE, -z, kPi / 2},
      {"30 deg + 20 mm along axis", about_line(30, z, {0, 0, 0}, {0, 0, 0.02}), JointKind::PRISMATIC, z, 0.02},
      {"30 deg off-axis + 10 mm", about_line(30, z, {0.1, 0, 0}, {0, 0, 0.01}), JointKind::REVOLUTE, z, kPi / 6},
      {"30 deg + 4 mm", about_line(30, z, {0.2, 0, 0}, {0, 0, 0.004}), JointKind::REVOLUTE, z, kPi / 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JointPrediction j = solve_edge("p", "c", c.m.r, c.m.t, at);
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.parent, "p");
    EXPECT_EQ(j.child, "c");
    EXPECT_DOUBLE_EQ(j.confidence, 0.99);
    if (!c.axis) {
      EXPECT_EQ(j.source, "multipose:fixed");
      EXPECT_FALSE(j.axis.has_value());
      EXPECT_FALSE(j.limits.has_value());
      EXPECT_EQ(j.origin_xyz, at);
      continue;
    }
    expect_triple(j.axis, *c.axis);
    ASSERT_TRUE(j.limits.has_value());
    EXPECT_DOUBLE_EQ(j.limits->first, 0.0);
    EXPECT_NEAR(j.limits->second, c.upper, 1e-9);
    EXPECT_EQ(j.source, c.kind == JointKind::REVOLUTE ? "multipose:revolute" : "multipose:prismatic");
  }
  // The hinge origin is the foot of the perpendicular from the interface.
  const RigidMotion m = about_line(90, z, {1, 0, 0});
  const JointPrediction j = solve_edge("p", "c", m.r, m.t, at);
  expect_triple(j.origin_xyz, Vec3(1, 0, 0.5));
  // An angle of exactly the threshold counts as rotating.
  const RigidMotion edge = about_line(1.5, z, {0, 0, 0});
  EXPECT_EQ(solve_edge("p", "c", edge.r, edge.t, at).kind, JointKind::REVOLUTE);
}

TEST(MultiposeMath, DecompositionsAndRegistration) {
  // Half turn: angle pi, axis along the rotation axis with either sign.
  const auto [angle, axis] = rot_angle_axis(rot(180, Vec3(1, 1, 0)));
  EXPECT_NEAR(angle, kPi, 1e-9);
  EXPECT_NEAR(std::abs(axis.dot(Vec3(1, 1, 0).normalized())), 1.0, 1e-9);
  // A trace above 3 by rounding is no rotation.
  const auto [zero, up] = rot_angle_axis(Mat3::Identity() * (1.0 + 1e-15));
  EXPECT_EQ(zero, 0.0);
  EXPECT_EQ(up, Vec3::UnitZ());
  // axis_point: never fails; R = I gives the origin.
  EXPECT_EQ(axis_point(Mat3::Identity() * NAN, Vec3::Zero(), Vec3::UnitZ(), 0.0), Vec3::Zero());
  EXPECT_EQ(axis_point(Mat3::Identity(), Vec3(1, 2, 3), Vec3::UnitZ(), 0.0), Vec3::Zero());
  // Kabsch onto a mirrored copy stays a proper rotation.
  PointSet a(4, 3);
  a << 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3;
  PointSet mirrored = a;
  mirrored.col(0) *= -1.0;
  EXPECT_NEAR(kabsch(a, mirrored).r.determinant(), 1.0, 1e-12);
  // And recovers a true motion exactly.
  const RigidMotion truth = about_line(37, Vec3(1, 2, 3), {0.1, -0.2, 0.3});
  const PointSet b = (a * truth.r.transpose()).rowwise() + truth.t.transpose();
  const RigidMotion got = kabsch(a, b);
  EXPECT_TRUE(got.r.isApprox(truth.r, 1e-12));
  EXPECT_LT(registration_rms(a, b, got), 1e-12);
  EXPECT_THROW(kabsch(a, b.topRows(3)), std::invalid_argument);
  // as_rt ignores the fourth row; homogeneous puts it back.
  Mat4 m = homogeneous(truth);
  m.row(3) << 9, 9, 9, 9;
  EXPECT_TRUE(homogeneous(as_rt(m)).isApprox(homogeneous(truth)));
}

AssemblyPart part_of(PartMesh mesh) {
  AssemblyPart p;
  p.mesh = std::move(mesh);
  return p;
}

AssemblyPart cube(const std::string& name, double side, const Vec3& at = Vec3::Zero()) {
  return part_of(testing::box_part_mesh(name, {at(0), at(1), at(2)}, {at(0) + side, at(1) + side, at(2) + side}));
}

TEST(MultiposeMatch, FingerprintAndPairing) {
  const Signature s = part_signature(cube("c", 0.1));
  const Signature want{0.001, 0.06, 1.6667e-6, 1.6667e-6, 1.6667e-6, 8, 12};
  for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(s[k], want[k], std::abs(want[k]) * 1e-4) << k;
  EXPECT_NEAR(signature_distance(s, part_signature(cube("c", 0.105))), 0.2278, 1e-3);
  EXPECT_NEAR(signature_distance(s, part_signature(cube("c", 0.11))), 0.4395, 1e-3);
  Signature v100{}, v120{}, v200{};
  v100[5] = 100, v120[5] = 120, v200[5] = 200;
  EXPECT_NEAR(signature_distance(v100, v120), 20.0 / 220.0, 1e-9);
  EXPECT_NEAR(signature_distance(v100, v200), 1.0 / 3.0, 1e-9);
  // Inverted winding: same volume entry.
  AssemblyPart flipped = cube("f", 0.1);
  flipped.mesh.faces.col(1).swap(flipped.mesh.faces.col(2));
  EXPECT_NEAR(part_signature(flipped)[0], 0.001, 1e-12);

  using Map = std::vector<std::optional<std::size_t>>;
  const std::vector<AssemblyPart> a = {cube("x", 0.1), cube("y", 0.2)};
  // Same distinct names in another order: names decide, whatever the shapes.
  EXPECT_EQ(match_parts(a, {cube("y", 0.5), cube("x", 0.7)}), (Map{1, 0}));
  // A missing name sends everything to fingerprints (names ignored).
  EXPECT_EQ(match_parts(a, {cube("y", 0.1), cube("z", 0.2)}), (Map{0, 1}));
  // Duplicate pose-B names do too.
  EXPECT_EQ(match_parts(a, {cube("x", 0.2), cube("x", 0.1), cube("y", 0.3)}), (Map{1, 0}));
  // Two pose-A parts of one name share the one pose-B part.
  EXPECT_EQ(match_parts({cube("x", 0.1), cube("x", 0.2)}, {cube("x", 0.1)}), (Map{0, 0}));
  // Empty pose B; identical instances pair in order; unpaired beyond the tolerance.
  EXPECT_EQ(match_parts(a, {}), (Map{std::nullopt, std::nullopt}));
  EXPECT_EQ(match_parts({cube("a", 0.1), cube("b", 0.1)}, {cube("p", 0.1), cube("q", 0.1)}), (Map{0, 1}));
  EXPECT_EQ(match_parts({cube("a", 0.1), cube("b", 0.11)}, {cube("p", 0.11)}), (Map{std::nullopt, 0}));
}

// A base plate with an arm standing on it and a slider resting on it.
std::vector<AssemblyPart> rig() {
  return {part_of(testing::box_part_mesh("base", {0, 0, 0}, {0.2, 0.2, 0.05})),
          part_of(testing::box_part_mesh("arm", {0.05, 0.05, 0.05}, {0.1, 0.1, 0.25})),
          part_of(testing::box_part_mesh("slider", {0.15, 0.0, 0.05}, {0.2, 0.05, 0.1}))};
}

void move(AssemblyPart& p, const RigidMotion& m) {
  p.mesh.vertices = ((p.mesh.vertices * m.r.transpose()).rowwise() + m.t.transpose()).eval();
}

// The joint between base and `part`, whichever of the two the contact tree
// made the parent.
const JointPrediction& joint_for(const std::vector<JointPrediction>& js, const std::string& part) {
  for (const auto& j : js)
    if (j.child == part || j.parent == part) return j;
  throw std::runtime_error("no joint for " + part);
}

std::size_t index_of(const std::vector<AssemblyPart>& parts, const std::string& name) {
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i].mesh.name == name) return i;
  throw std::runtime_error("no part " + name);
}

TEST(MultiposeSolve, RigTurnsSlidesAndRefusesNonRigidParts) {
  {
    std::vector<AssemblyPart> a = rig();
    EXPECT_TRUE(solve_multipose(a, {}).size() == 2);  // placeholders only
    std::vector<AssemblyPart> one = {rig()[0]};
    EXPECT_TRUE(solve_multipose(one, rig()).empty());
    EXPECT_EQ(one[0].parent_index, -1);
  }
  // Identical poses, and pose B moved as a whole: every edge fixed.
  for (const bool whole_moved : {false, true}) {
    std::vector<AssemblyPart> a = rig();
    std::vector<AssemblyPart> b = rig();
    if (whole_moved)
      for (auto& p : b) move(p, about_line(25, Vec3(1, 1, 1), {0.3, 0, 0}, {0.1, 0.2, 0.3}));
    const auto js = solve_multipose(a, b);
    ASSERT_EQ(js.size(), 2u);
    for (const auto& j : js) {
      EXPECT_EQ(j.source, "multipose:fixed");
      EXPECT_DOUBLE_EQ(j.confidence, 0.99);
    }
    // Every child records its edge's parent; only the root keeps -1.
    int roots = 0;
    for (const auto& p : a) roots += p.parent_index == -1;
    EXPECT_EQ(roots, 1);
    for (const auto& j : js)
      EXPECT_EQ(a[index_of(a, j.child)].parent_index, static_cast<int>(index_of(a, j.parent)));
  }
  // Arm turned 90 deg about the hinge line x = 0.05, z = 0.05 along +y; the
  // slider moved 20 mm along +x; the whole of pose B then moved.
  std::vector<AssemblyPart> a = rig();
  std::vector<AssemblyPart> b = rig();
  move(b[1], about_line(90, Vec3::UnitY(), {0.05, 0, 0.05}));
  move(b[2], {Mat3::Identity(), Vec3(0.02, 0, 0)});
  for (auto& p : b) move(p, about_line(-40, Vec3(0, 0, 1), {1, 1, 0}));
  const auto js = solve_multipose(a, b);
  const JointPrediction& arm = joint_for(js, "arm");
  EXPECT_EQ(arm.kind, JointKind::REVOLUTE);
  // The arm turned +90 deg about +y relative to the base; seen from the arm
  // the base turned the other way.
  expect_triple(arm.axis, arm.child == "arm" ? Vec3::UnitY() : Vec3(-Vec3::UnitY()), 1e-9);
  EXPECT_NEAR(arm.limits->second, kPi / 2, 1e-9);
  EXPECT_NEAR(arm.origin_xyz[0], 0.05, 1e-9);
  EXPECT_NEAR(arm.origin_xyz[2], 0.05, 1e-9);
  const JointPrediction& slider = joint_for(js, "slider");
  EXPECT_EQ(slider.kind, JointKind::PRISMATIC);
  expect_triple(slider.axis, slider.child == "slider" ? Vec3::UnitX() : Vec3(-Vec3::UnitX()), 1e-9);
  EXPECT_NEAR(slider.limits->second, 0.02, 1e-9);

  // The arm stretched (non-rigid), and the slider's rows permuted: neither
  // registers, so both edges become placeholders, never confident joints.
  std::vector<AssemblyPart> bent = rig();
  bent[1].mesh.vertices.col(2) *= 1.3;
  bent[2].mesh.vertices.row(0).swap(bent[2].mesh.vertices.row(7));
  const auto placeholders = solve_multipose(a, bent);
  for (const auto& j : placeholders) {
    SCOPED_TRACE(j.child);
    EXPECT_EQ(j.kind, JointKind::FIXED);
    EXPECT_DOUBLE_EQ(j.confidence, 0.5);
    EXPECT_EQ(j.source, "multipose:no-correspondence");
    EXPECT_FALSE(j.axis.has_value());
  }
  // A vertex-count mismatch does the same.
  std::vector<AssemblyPart> fewer = rig();
  fewer[2].mesh.vertices.conservativeResize(7, 3);
  EXPECT_EQ(joint_for(solve_multipose(a, fewer), "slider").source, "multipose:no-correspondence");
  EXPECT_EQ(joint_for(solve_multipose(a, fewer), "arm").source, "multipose:fixed");
}

std::vector<Mat4> sweep(const std::vector<double>& degrees, const Vec3& axis, const Vec3& p,
                        const Vec3& slide = Vec3::Zero()) {
  std::vector<Mat4> out = {Mat4::Identity()};
  for (double d : degrees) out.push_back(homogeneous(about_line(d, axis, p, slide)));
  return out;
}

TEST(MultiposeTrajectory, AnalyticTable) {
  const Triple at{2, 3, 0.5};
  const Vec3 z = Vec3::UnitZ();
  for (const auto& track : {std::vector<Mat4>{}, std::vector<Mat4>{Mat4::Identity()},
                            std::vector<Mat4>{Mat4::Identity(), Mat4::Identity(), Mat4::Identity()}}) {
    const JointPrediction j = solve_trajectory(track, "p", "c", at);
    EXPECT_EQ(j.kind, JointKind::FIXED);
    EXPECT_EQ(j.source, "motion:fixed");
    EXPECT_EQ(j.confidence, 1.0);
    EXPECT_EQ(j.origin_xyz, at);
  }
  const double deg = kPi / 180.0;
  struct Case {
    const char* what;
    std::vector<Mat4> track;
    JointKind kind;
    Vec3 axis;
    double lo, hi;
  };
  auto slides = [](const std::vector<double>& xs) {
    std::vector<Mat4> out = {Mat4::Identity()};
    for (double x : xs) out.push_back(homogeneous({Mat3::Identity(), Vec3(x, 0, 0)}));
    return out;
  };
  const std::vector<Case> cases = {
      {"30/60/90", sweep({30, 60, 90}, z, {1, 0, 0}), JointKind::REVOLUTE, z, 0.0, kPi / 2},
      {"-40/+90", sweep({-40, 90}, z, {1, 0, 0}), JointKind::REVOLUTE, z, -40 * deg, 90 * deg},
      {"-90/+40", sweep({-90, 40}, z, {1, 0, 0}), JointKind::REVOLUTE, -z, -40 * deg, 90 * deg},
      {"many small one way", sweep({10, 20, 30, 40, 50, -90}, z, {0, 0, 0}), JointKind::REVOLUTE, -z, -50 * deg,
       90 * deg},
      {"sweep with 3 mm slide", sweep({30, 60, 90}, z, {1, 0, 0}, {0, 0, 0.003}), JointKind::REVOLUTE, z, 0.0,
       kPi / 2},
      {"30 deg + 20 mm", sweep({30}, z, {0, 0, 0}, {0, 0, 0.02}), JointKind::PRISMATIC, z, 0.0, 0.02},
      {"slides", slides({0.01, 0.02, 0.03}), JointKind::PRISMATIC, Vec3::UnitX(), 0.0, 0.03},
      {"slides both ways", slides({0.02, -0.01}), JointKind::PRISMATIC, Vec3::UnitX(), -0.01, 0.02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JointPrediction j = solve_trajectory(c.track, "p", "c", at);
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.source, c.kind == JointKind::REVOLUTE ? "motion:revolute" : "motion:prismatic");
    expect_triple(j.axis, c.axis, 1e-9);
    ASSERT_TRUE(j.limits.has_value());
    EXPECT_NEAR(j.limits->first, c.lo, 1e-9);
    EXPECT_NEAR(j.limits->second, c.hi, 1e-9);
    if (c.kind == JointKind::REVOLUTE && std::string(c.what) != "many small one way") {
      EXPECT_NEAR(j.origin_xyz[0], 1.0, 1e-9);
      EXPECT_NEAR(j.origin_xyz[1], 0.0, 1e-9);
      EXPECT_NEAR(j.origin_xyz[2], 0.5, 1e-9);
    }
  }
  // A world track of a link hinged about a world line gives that line in
  // world coordinates, wherever the link's frame sits on the link.
  const RigidMotion frame{rot(20, Vec3(1, 0, 0)), Vec3(5, -1, 2)};
  std::vector<Mat4> world;
  for (double d : {0.0, 25.0, 50.0}) world.push_back(homogeneous(about_line(d, z, {1, 0, 0})) * homogeneous(frame));
  const JointPrediction w = solve_trajectory(world_relative_poses(world), "p", "c", at);
  expect_triple(w.axis, z, 1e-9);
  EXPECT_NEAR(w.origin_xyz[0], 1.0, 1e-9);
  EXPECT_NEAR(w.origin_xyz[1], 0.0, 1e-9);
  EXPECT_TRUE(world_relative_poses({homogeneous(frame)}).front().isApprox(Mat4::Identity(), 1e-12));
  EXPECT_THROW(world_relative_poses({}), std::invalid_argument);
  EXPECT_EQ(relative_poses_from_world(std::vector<Mat4>(3, Mat4::Identity()), std::vector<Mat4>(5, Mat4::Identity()))
                .size(),
            3u);
}

}  // namespace
}  // namespace kinemora::joints::multipose
