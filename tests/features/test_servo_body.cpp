// Servo bodies found by shape: a box of a datasheet servo size with its
// round output boss on one face, off the body's centre, alone or merged
// into a bracket; boxes without such a boss or of no servo size are none.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/features/servo_body.hpp"
#include "kinemora/parallel.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::features {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

TriMesh box(const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); }
TriMesh at(const TriMesh& m, const Vec3& offset) { return shapes::translated(m, offset); }

// A servo of the 28.5 x 46.5 x 34 mm bus class lying along x, its output
// axis +z, in metres: the boss (radius r, height 2.5 mm) at x = boss_x.
TriMesh servo(double boss_x, double r = 0.010, double along = 0.034) {
  return shapes::concatenate({box({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, along}),
                              at(shapes::cylinder(r, 0.0025, 48), Vec3(boss_x, 0.0, along + 0.00125))});
}

TEST(ServoBody, BoxOfAServoSizeWithAnOffCentreRoundBossIsAServoAboutTheBoss) {
  struct Case {
    std::string what;
    TriMesh mesh;
    bool servo;
  };
  const std::vector<Case> cases = {
      {"bus servo, boss off centre", servo(0.012), true},
      {"merged into a U bracket", shapes::concatenate({servo(0.012), box({-0.03, -0.02, -0.003}, {0.03, 0.02, 0.0}),
                                                       box({-0.03, -0.02, 0.0}, {-0.027, 0.02, 0.02})}),
       true},
      {"boss in the middle of the face", servo(0.0), false},
      {"square stud, not round", shapes::concatenate({box({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.034}),
                                                      box({0.004, -0.008, 0.034}, {0.020, 0.008, 0.0365})}),
       false},
      {"boss too small for the body", servo(0.012, 0.003), false},
      {"no servo size", servo(0.012, 0.010, 0.060), false},
      {"plain box", box({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.034}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bodies = find_servo_bodies(c.mesh, servo_classes());
    if (!c.servo) {
      EXPECT_TRUE(bodies.empty());
      continue;
    }
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].cls, "dynamixel-x430");
    EXPECT_NEAR(std::abs(bodies[0].axis.z()), 1.0, 1e-9);
    EXPECT_NEAR(bodies[0].boss_centre.x(), 0.012, 2e-4);
    EXPECT_NEAR(bodies[0].boss_centre.y(), 0.0, 2e-4);
    EXPECT_NEAR(bodies[0].boss_radius, 0.010, 5e-4);
  }
}

// The bus servo drawn at half and twice its size: no datasheet size fits,
// but as drawn at that scale, or searched for at any scale, it is the same
// body about the same boss, reported at its scale; a box of no servo's
// proportions is none at any scale.
TEST(ServoBody, AServoDrawnAtAnotherScaleIsFoundAtThatScale) {
  for (const double scale : {0.5, 2.0}) {
    SCOPED_TRACE(scale);
    TriMesh m = servo(0.012);
    m.vertices *= scale;
    EXPECT_TRUE(find_servo_bodies(m, servo_classes()).empty());
    for (const double drawn_at : {scale, kFindServoScale}) {
      const auto bodies = find_servo_bodies(m, servo_classes(), drawn_at);
      ASSERT_EQ(bodies.size(), 1u);
      EXPECT_EQ(bodies[0].cls, "dynamixel-x430");
      EXPECT_NEAR(bodies[0].scale, scale, 0.04 * scale);
      EXPECT_NEAR(bodies[0].axis.z(), 1.0, 1e-9);
      EXPECT_NEAR(bodies[0].boss_centre.x(), 0.012 * scale, 2e-4 * scale);
      EXPECT_NEAR(bodies[0].boss_radius, 0.010 * scale, 5e-4 * scale);
    }
    TriMesh flat = servo(0.012, 0.010, 0.008);  // a slab a quarter as thick
    flat.vertices *= scale;
    EXPECT_TRUE(find_servo_bodies(flat, servo_classes(), kFindServoScale).empty());
  }
}

// A round boss (axis z, centre (cx, 0), radius r, from z0 to z1) of which
// only x <= cut is left: the rest lies inside the bracket the servo is
// merged into. Caps are fans from a point inside the cut disc.
TriMesh cut_boss(double cx, double r, double cut, double z0, double z1, int segments = 48) {
  const double half = std::acos(std::clamp((cut - cx) / r, -1.0, 1.0));
  std::vector<Vec3> rim;
  for (int s = 0; s <= segments; ++s) {
    const double a = half + (2.0 * std::numbers::pi - 2.0 * half) * s / segments;
    rim.emplace_back(cx + r * std::cos(a), r * std::sin(a), 0.0);
  }
  const auto n = static_cast<std::int64_t>(rim.size());
  std::vector<Vec3> pts;
  for (const double z : {z0, z1})
    for (const Vec3& q : rim) pts.emplace_back(q.x(), q.y(), z);
  Vec3 mid = Vec3::Zero();
  for (const Vec3& q : rim) mid += q;
  mid /= static_cast<double>(n);
  pts.emplace_back(mid.x(), mid.y(), z0);
  pts.emplace_back(mid.x(), mid.y(), z1);
  std::vector<std::array<std::int64_t, 3>> tris;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t j = (i + 1) % n;
    tris.push_back({2 * n, j, i});
    tris.push_back({2 * n + 1, n + i, n + j});
    tris.push_back({i, j, n + j});
    tris.push_back({i, n + j, n + i});
  }
  return shapes::from_lists(pts, tris);
}

TEST(ServoBody, ServoMergedIntoABracketThatCutsItsBossOffIsFoundAboutTheBossCentre) {
  // The bus servo with its boss at x = 12 mm, merged into a bracket block
  // that covers the body from x = 13.5 mm on and the boss beyond it.
  const TriMesh m = shapes::concatenate({box({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.034}),
                                         cut_boss(0.012, 0.010, 0.0135, 0.034, 0.0365),
                                         box({0.0135, -0.02, -0.003}, {0.04, 0.02, 0.038})});
  const auto bodies = find_servo_bodies(m, servo_classes());
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].cls, "dynamixel-x430");
  EXPECT_NEAR(bodies[0].axis.z(), 1.0, 1e-9);
  EXPECT_NEAR(bodies[0].boss_centre.x(), 0.012, 2e-4);
  EXPECT_NEAR(bodies[0].boss_centre.y(), 0.0, 2e-4);
  EXPECT_NEAR(bodies[0].boss_radius, 0.010, 2e-4);
  EXPECT_NEAR(bodies[0].along, 0.034, 1e-9);
}

TEST(ServoBody, RimCircleOfDiscsAndRingsWholeOrCutOffByLessThanHalf) {
  const auto corners = [](const TriMesh& mesh) {
    FlatPatch p;
    p.normal = Vec3::UnitZ();
    for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
      bool top = true;
      for (int c = 0; c < 3; ++c) top = top && mesh.vertices(mesh.faces(f, c), 2) > 0.0;
      if (!top) continue;
      for (int c = 0; c < 3; ++c) p.points.push_back(mesh.vertices.row(mesh.faces(f, c)).transpose());
    }
    return p;
  };
  struct Case {
    std::string what;
    FlatPatch patch;
    bool rim;
  };
  FlatPatch ring;
  ring.normal = Vec3::UnitZ();
  for (int s = 0; s < 24; ++s) {
    const double a = 2.0 * std::numbers::pi * s / 24;
    ring.points.emplace_back(0.003 + 0.008 * std::cos(a), 0.008 * std::sin(a), 0.001);
    ring.points.emplace_back(0.003 + 0.003 * std::cos(a), 0.003 * std::sin(a), 0.001);
  }
  const std::vector<Case> cases = {
      {"disc", corners(cut_boss(0.003, 0.008, 1.0, -0.001, 0.001)), true},
      {"ring about a screw hole", ring, true},
      {"cut off just past its centre", corners(cut_boss(0.003, 0.008, 0.004, -0.001, 0.001)), true},
      {"cut off before its centre", corners(cut_boss(0.003, 0.008, -0.001, -0.001, 0.001)), false},
      {"square", corners(box({-0.005, -0.008, -0.001}, {0.011, 0.008, 0.001})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rim = rim_circle(c.patch);
    ASSERT_EQ(rim.has_value(), c.rim);
    if (!rim) continue;
    EXPECT_NEAR(rim->centre.x(), 0.003, 1e-6);
    EXPECT_NEAR(rim->centre.y(), 0.0, 1e-6);
    EXPECT_NEAR(rim->centre.z(), 0.001, 1e-9);
    EXPECT_NEAR(rim->radius, 0.008, 1e-6);
  }
}

// A rim holds every corner inside its radius and tolerance and counts
// each corner within the tolerance of it, to the corners lying just either
// side of the tolerance's edge: of the radius's share on a large disc far
// from the origin, of the fixed length on a small one.
TEST(ServoBody, RimCircleCountsTheCornersJustWithinItsTolerance) {
  struct Case {
    std::string what;
    Vec3 at;
    double radius, tol;
  };
  const std::vector<Case> cases = {
      {"large, far out", {1000.0, -250.0, 3.0}, 0.02, kRimTolFrac * 0.02},
      {"small, near", {0.01, 0.0, 0.0}, 0.002, kRimTolM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 32 corners on the circle, 4 just inside the tolerance, 4 just
    // outside it, and the middle: the fan of a disc.
    std::vector<Vec3> rim;
    for (int s = 0; s < 40; ++s) {
      const double a = 2.0 * std::numbers::pi * s / 40;
      const double r = s % 10 == 3 ? c.radius - c.tol * (1.0 - 1e-6)
                       : s % 10 == 7 ? c.radius - c.tol * (1.0 + 1e-6)
                                     : c.radius;
      rim.push_back(c.at + Vec3(r * std::cos(a), r * std::sin(a), 0.0));
    }
    FlatPatch patch;
    patch.normal = Vec3::UnitZ();
    for (std::size_t s = 0; s < rim.size(); ++s)
      for (const Vec3& q : {c.at, rim[s], rim[(s + 1) % rim.size()]}) patch.points.push_back(q);
    const auto found = rim_circle(patch);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->corners, 36u);
    EXPECT_NEAR(found->radius, c.radius, 1e-9);
    EXPECT_NEAR((found->centre - c.at).norm(), 0.0, 1e-9);
  }
}

// The slabs of one part are searched side by side: the bodies, their order
// and the one kept of a boss seen from two slabs must not depend on the
// thread count. Two servos in one mesh, one turned a quarter turn.
TEST(ServoBody, SameBodiesInTheSameOrderOnAnyThreadCount) {
  const TriMesh one = servo(0.012);
  Vertices turned(one.vertices.rows(), 3);
  for (Eigen::Index i = 0; i < one.vertices.rows(); ++i)
    turned.row(i) << -one.vertices(i, 1) + 0.1, one.vertices(i, 0), one.vertices(i, 2);
  const TriMesh two = shapes::concatenate({one, geometry::make_mesh(turned, one.faces)});
  std::vector<ServoBody> serial;
  {
    const kinemora::testing::ScopedEnv threads(kThreadsEnv, "1");
    serial = find_servo_bodies(two, servo_classes());
  }
  ASSERT_EQ(serial.size(), 2u);
  const kinemora::testing::ScopedEnv threads(kThreadsEnv, "4");
  const auto bodies = find_servo_bodies(two, servo_classes());
  ASSERT_EQ(bodies.size(), serial.size());
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    EXPECT_EQ(bodies[k].cls, serial[k].cls);
    EXPECT_EQ(bodies[k].axis, serial[k].axis);
    EXPECT_EQ(bodies[k].boss_centre, serial[k].boss_centre);
    EXPECT_EQ(bodies[k].body_centre, serial[k].body_centre);
  }
}

// A part read drawn, and again turned and moved a metre away with its
// triangles listed backwards, holds the same bodies: they follow its shape,
// not its frame or the order it lists its triangles in. The servo's side
// leans 1.5 degrees, as a draft does, and its boss is a step of two round
// faces on one line: the wider one is the boss, wherever it is listed.
TEST(ServoBody, SameBodiesWhereverThePartIsAndInWhateverOrderItIsListed) {
  TriMesh body = box({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.034});
  for (const Eigen::Index top_side : {6, 7}) body.vertices(top_side, 1) += 0.034 * std::tan(1.5 * std::numbers::pi / 180);
  const TriMesh drawn = shapes::concatenate({body, at(shapes::cylinder(0.010, 0.0025, 48), Vec3(0.012, 0.0, 0.03525)),
                                             at(shapes::cylinder(0.0075, 0.0015, 40), Vec3(0.012, 0.0, 0.03725))});
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.8257, Vec3(0.37, -0.52, 0.77).normalized()).toRotationMatrix();
  const Vec3 away(0.41, -0.73, 0.55);
  Vertices moved(drawn.vertices.rows(), 3);
  for (Eigen::Index i = 0; i < drawn.vertices.rows(); ++i)
    moved.row(i) = (turn * drawn.vertices.row(i).transpose() + away).transpose();
  Faces relisted(drawn.faces.rows(), 3);
  for (Eigen::Index f = 0; f < drawn.faces.rows(); ++f) {
    const auto src = drawn.faces.row(drawn.faces.rows() - 1 - f);
    relisted.row(f) << src(1), src(2), src(0);
  }
  const auto plain = find_servo_bodies(drawn, servo_classes());
  const auto other = find_servo_bodies(geometry::make_mesh(moved, relisted), servo_classes());
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].cls, "dynamixel-x430");
  EXPECT_NEAR(plain[0].axis.z(), 1.0, 1e-9);
  EXPECT_NEAR(plain[0].boss_centre.x(), 0.012, 2e-4);
  EXPECT_NEAR(plain[0].boss_radius, 0.010, 2e-4);
  ASSERT_EQ(other.size(), plain.size());
  for (std::size_t k = 0; k < plain.size(); ++k) {
    EXPECT_EQ(other[k].cls, plain[k].cls);
    EXPECT_NEAR((turn.transpose() * other[k].axis - plain[k].axis).norm(), 0.0, 1e-9);
    EXPECT_NEAR((turn.transpose() * (other[k].boss_centre - away) - plain[k].boss_centre).norm(), 0.0, 1e-7);
    EXPECT_NEAR(other[k].boss_radius, plain[k].boss_radius, 1e-7);
    EXPECT_NEAR(other[k].along, plain[k].along, 1e-7);
  }
}

// Leaning faces: a servo's sides and ends may be drafted a few degrees and
// it stays a servo about its boss; a housing whose faces along the output
// axis lean apart by more than a draft (a tapered hip housing) is none,
// drawn or turned and relisted. The bus servo, one of its faces leaned by
// moving two corners.
TEST(ServoBody, DraftedSidesStayAServoAndAHousingTaperingAlongItsAxisIsNone) {
  const double lean = std::tan(3.5 * std::numbers::pi / 180), taper = std::tan(6.0 * std::numbers::pi / 180);
  struct Case {
    std::string what;
    std::vector<std::tuple<Eigen::Index, Eigen::Index, double>> moved;  // corner, coordinate, by
    bool servo;
  };
  const std::vector<Case> cases = {
      {"square body", {}, true},
      {"side drafted 3.5 degrees", {{6, 1, 0.034 * lean}, {7, 1, 0.034 * lean}}, true},
      {"end drafted 3.5 degrees", {{5, 0, 0.034 * lean}, {7, 0, 0.034 * lean}}, true},
      {"bottom leaning 6 degrees to the top",
       {{0, 2, 0.02325 * taper}, {2, 2, 0.02325 * taper}, {1, 2, -0.02325 * taper}, {3, 2, -0.02325 * taper}},
       false},
  };
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(2.113, Vec3(-0.61, 0.28, 0.74).normalized()).toRotationMatrix();
  const Vec3 away(-0.37, 0.92, 0.18);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TriMesh body = box({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.034});
    for (const auto& [corner, coord, by] : c.moved) body.vertices(corner, coord) += by;
    const TriMesh drawn = shapes::concatenate({body, at(shapes::cylinder(0.010, 0.0025, 48), Vec3(0.012, 0.0, 0.03525))});
    Vertices moved(drawn.vertices.rows(), 3);
    for (Eigen::Index i = 0; i < drawn.vertices.rows(); ++i)
      moved.row(i) = (turn * drawn.vertices.row(i).transpose() + away).transpose();
    Faces relisted(drawn.faces.rows(), 3);
    for (Eigen::Index f = 0; f < drawn.faces.rows(); ++f) {
      const auto src = drawn.faces.row((f * 7) % drawn.faces.rows());
      relisted.row(f) << src(2), src(0), src(1);
    }
    const auto plain = find_servo_bodies(drawn, servo_classes());
    const auto other = find_servo_bodies(geometry::make_mesh(moved, relisted), servo_classes());
    if (!c.servo) {
      EXPECT_TRUE(plain.empty());
      EXPECT_TRUE(other.empty());
      continue;
    }
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].cls, "dynamixel-x430");
    EXPECT_NEAR(plain[0].axis.z(), 1.0, 1e-9);
    EXPECT_NEAR(plain[0].boss_centre.x(), 0.012, 2e-4);
    EXPECT_NEAR(plain[0].boss_centre.y(), 0.0, 2e-4);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].cls, plain[0].cls);
    EXPECT_NEAR((turn.transpose() * other[0].axis - plain[0].axis).norm(), 0.0, 1e-9);
    EXPECT_NEAR((turn.transpose() * (other[0].boss_centre - away) - plain[0].boss_centre).norm(), 0.0, 1e-7);
  }
}

TEST(ServoBody, HobbyServoStandingUpIsFoundInAnyOrientation) {
  // A standard hobby servo (40.4 x 19.8 x 36 mm), output up, turned by a
  // quarter turn about z: the shape test needs no axis-aligned frame.
  TriMesh m = shapes::concatenate({box({-0.0202, -0.0099, 0.0}, {0.0202, 0.0099, 0.036}),
                                   at(shapes::cylinder(0.006, 0.003, 40), Vec3(0.010, 0.0, 0.0375))});
  Vertices turned(m.vertices.rows(), 3);
  for (Eigen::Index i = 0; i < m.vertices.rows(); ++i)
    turned.row(i) << -m.vertices(i, 1), m.vertices(i, 0), m.vertices(i, 2);
  const auto bodies = find_servo_bodies(geometry::make_mesh(turned, m.faces), servo_classes());
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].cls, "hobby-standard");
  EXPECT_NEAR(bodies[0].boss_centre.x(), 0.0, 2e-4);
  EXPECT_NEAR(bodies[0].boss_centre.y(), 0.010, 2e-4);
}

TEST(ServoBody, FlatPatchesSplitUnconnectedFacesOfOnePlane) {
  // Two boxes side by side with tops in one plane: two top patches.
  const TriMesh m = shapes::concatenate({box({0, 0, 0}, {0.01, 0.01, 0.01}), box({0.02, 0, 0}, {0.03, 0.01, 0.01})});
  int tops = 0;
  for (const auto& p : flat_patches(m))
    if (p.normal.z() > 0.99) {
      ++tops;
      EXPECT_NEAR(p.offset, 0.01, 1e-12);
      EXPECT_NEAR(p.area, 1e-4, 1e-12);
    }
  EXPECT_EQ(tops, 2);
}

}  // namespace
}  // namespace kinemora::features
