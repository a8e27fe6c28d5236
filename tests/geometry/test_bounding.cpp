/*
 * Checks the fitted box, sphere and cylinder against point sets whose answer is known in advance.
 * The cloud builders place a shape with a chosen size, turn and position, the tests fit a
 * container around it, and the expect helpers then check that the result is a proper rotation and
 * holds the points. Tolerances are used where a result is compared with the analytic shape, and
 * exact equality where two computations must agree bit for bit. The last test compares the plain
 * calls with a cylinder measured along every axis and with calls that reuse extremes found once.
 */
#include "kinemora/geometry/bounding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "kinemora/determinism.hpp"

namespace kinemora::geometry {
namespace {

constexpr double kPi = std::numbers::pi;

// None of the three angles is a multiple of a right angle, so a box aligned with the coordinate
// axes cannot fit a cloud turned by this. Tests call it again to get the same true axes back.
Mat3 some_rotation() {
  return (Eigen::AngleAxisd(0.7, Vec3::UnitZ()) * Eigen::AngleAxisd(-0.4, Vec3::UnitY()) *
          Eigen::AngleAxisd(1.1, Vec3::UnitX()))
      .toRotationMatrix();
}

// Points of a box with side lengths `size`: its corners plus random inner
// points, turned by `r` and moved to `at`.
Points box_cloud(const Vec3& size, const Mat3& r, const Vec3& at) {
  // The seed is fixed and the generator is local, so equal arguments give equal points on each
  // call, whatever ran before.
  Rng rng = make_rng(3);
  Points p(8 + 100, 3);
  int i = 0;
  // The three low bits of c choose the side on x, y and z: c = 5 is binary 101 and gives +x, -y,
  // +z. Having the corners in the cloud is what makes its extents equal to `size` exactly, up to
  // rounding.
  for (int c = 0; c < 8; ++c) {
    const Vec3 corner((c & 1 ? 0.5 : -0.5) * size.x(), (c & 2 ? 0.5 : -0.5) * size.y(),
                      (c & 4 ? 0.5 : -0.5) * size.z());
    p.row(i++) = (r * corner + at).transpose();
  }
  // Carries on from i = 8, after the corner rows.
  for (; i < p.rows(); ++i) {
    const Vec3 inner = (Vec3(uniform01(rng), uniform01(rng), uniform01(rng)) - Vec3::Constant(0.5))
                           .cwiseProduct(size);
    p.row(i) = (r * inner + at).transpose();
  }
  return p;
}

// Rings of a cylinder surface (radius, height) with `segments` points each,
// along `axis` through `at`.
Points cylinder_cloud(double radius, double height, const Vec3& axis, const Vec3& at, int segments = 64) {
  // The shortest turn from z to `axis`. It leaves the spin about the axis unchosen, which only
  // shifts where the points sit on their circles.
  const Mat3 r = Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), axis).toRotationMatrix();
  const int rings = 5;
  Points p(rings * segments, 3);
  for (int k = 0; k < rings; ++k) {
    for (int s = 0; s < segments; ++s) {
      // s stops one short of `segments`, so the full turn, which would repeat the first point, is
      // not generated.
      const double a = 2.0 * kPi * s / segments;
      // The rings lie at -0.5, -0.25, 0, 0.25 and 0.5 of the height, so the outer two are the
      // rims. The 1.0 in the divisor keeps k / 4 from being an integer division.
      const Vec3 local(radius * std::cos(a), radius * std::sin(a), height * (k / (rings - 1.0) - 0.5));
      p.row(k * segments + s) = (r * local + at).transpose();
    }
  }
  return p;
}

// Orthonormal columns alone would also admit a reflection; the determinant of +1 rules that out.
void expect_rotation(const Mat3& r) {
  EXPECT_TRUE((r.transpose() * r).isApprox(Mat3::Identity(), 1e-12));
  EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
}

// Brings each point into the box frame, where containment is a comparison with half an extent per
// axis. A failed ASSERT leaves only this helper, and the calling test goes on.
void expect_box_contains(const OrientedBox& box, const Points& p) {
  for (Eigen::Index i = 0; i < p.rows(); ++i) {
    const Vec3 local = box.rotation.transpose() * (Vec3(p.row(i)) - box.center);
    for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(local[k]), 0.5 * box.extents[k] + 1e-9) << "point " << i;
  }
}

// Takes its argument by value and sorts the copy, so extents can be compared without regard to
// which box axis carries which side.
Vec3 sorted(Vec3 v) {
  std::sort(v.data(), v.data() + 3);
  return v;
}

TEST(OrientedBoundingBox, RecoversTurnedBoxAndIsDeterministic) {
  const Vec3 size(0.3, 0.1, 0.05);
  const Vec3 at(1.0, -2.0, 0.5);
  const Points p = box_cloud(size, some_rotation(), at);
  const OrientedBox box = oriented_bounding_box(p);
  EXPECT_TRUE(sorted(box.extents).isApprox(sorted(size), 1e-9)) << box.extents.transpose();
  EXPECT_TRUE(box.center.isApprox(at, 1e-9));
  expect_rotation(box.rotation);
  expect_box_contains(box, p);
  // Every box axis is one of the true axes, up to sign.
  for (int c = 0; c < 3; ++c) {
    // The column is a unit vector seen in the true frame. Its largest component reaches 1 only if
    // the other two vanish, and the absolute value drops the sign.
    EXPECT_NEAR((some_rotation().transpose() * box.rotation.col(c)).cwiseAbs().maxCoeff(), 1.0, 1e-9);
  }
  const OrientedBox again = oriented_bounding_box(p);
  EXPECT_EQ(again.rotation, box.rotation);
  EXPECT_EQ(again.extents, box.extents);
  EXPECT_EQ(again.center, box.center);
}

TEST(OrientedBoundingBox, LargeHullOfTurnedEllipsoidFindsItsAxes) {
  // 3000 points on an ellipsoid: every one is a hull vertex, too many face
  // directions to try them all.
  const Vec3 semi(0.3, 0.1, 0.05);
  const Vec3 at(0.2, 0.0, -0.3);
  const int n = 3000;
  Points p(n, 3);
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    // Heights are evenly spaced and stop short of the poles: for n = 3000 they run from 1 - 1/3000
    // to -1 + 1/3000, so r stays above zero.
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double r = std::sqrt(1.0 - z * z);
    const Vec3 unit(r * std::cos(golden * i), r * std::sin(golden * i), z);
    p.row(i) = (some_rotation() * unit.cwiseProduct(semi) + at).transpose();
  }
  const OrientedBox box = oriented_bounding_box(p);
  // isApprox is relative to the length of the whole vector, about 0.64 for sides 0.1, 0.2 and 0.6,
  // so roughly 0.006 of error is allowed.
  EXPECT_TRUE(sorted(box.extents).isApprox(sorted(2.0 * semi), 1e-2)) << box.extents.transpose();
  EXPECT_TRUE(box.center.isApprox(at, 1e-2));
  expect_rotation(box.rotation);
  expect_box_contains(box, p);
}

TEST(OrientedBoundingBox, DegenerateSetsGetZeroExtents) {
  // A flat turned rectangle: two true extents and a zero one.
  Points flat = box_cloud(Vec3(0.4, 0.2, 0.0), some_rotation(), Vec3(0.1, 0.2, 0.3));
  const OrientedBox f = oriented_bounding_box(flat);
  EXPECT_TRUE(sorted(f.extents).isApprox(Vec3(0.0, 0.2, 0.4), 1e-9)) << f.extents.transpose();
  // The check above would let the zero side be off by about 4e-10, as its tolerance scales with
  // the longer sides; this one pins it down separately.
  EXPECT_LT(sorted(f.extents)[0], 1e-12);
  expect_rotation(f.rotation);
  expect_box_contains(f, flat);

  Points line(3, 3);
  // Three points in steps of (1, 2, 2), whose length is 3, so the long extent is 6 and the centre
  // is the middle point.
  line << 0, 0, 0, 1, 2, 2, 2, 4, 4;
  const OrientedBox l = oriented_bounding_box(line);
  EXPECT_TRUE(sorted(l.extents).isApprox(Vec3(0, 0, 6), 1e-12));
  EXPECT_TRUE(l.center.isApprox(Vec3(1, 2, 2), 1e-12));
  expect_rotation(l.rotation);

  Points one(2, 3);
  // The same point twice: duplicates must collapse to a box of exactly zero size located at that
  // point.
  one << 1, 2, 3, 1, 2, 3;
  const OrientedBox o = oriented_bounding_box(one);
  EXPECT_EQ(o.extents, Vec3::Zero());
  EXPECT_EQ(o.center, Vec3(1, 2, 3));
}

TEST(BoundingShapes, RejectEmptyAndNonFiniteInput) {
  Points nan(4, 3);
  // One NaN, in the last coordinate of the last point, is enough for rejection.
  nan << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, std::numeric_limits<double>::quiet_NaN();
  for (const Points& bad : {Points(0, 3), nan}) {
    EXPECT_THROW(oriented_bounding_box(bad), BoundingShapeError);
    EXPECT_THROW(minimum_bounding_sphere(bad), BoundingShapeError);
    EXPECT_THROW(minimum_bounding_cylinder(bad), BoundingShapeError);
  }
}

TEST(MinimumBoundingSphere, MatchesAnalyticRadii) {
  // A cylinder's smallest sphere passes through its rim circles.
  const Vec3 axis = Vec3(1, 2, -1).normalized();
  const Vec3 at(0.5, 0.5, 0.5);
  const BoundingSphere s = minimum_bounding_sphere(cylinder_cloud(0.1, 0.4, axis, at));
  // The centre is 0.2 from each rim plane and the rim is 0.1 from the axis, so the radius is
  // sqrt(0.04 + 0.01), about 0.2236.
  EXPECT_NEAR(s.radius, std::hypot(0.1, 0.2), 1e-9);
  EXPECT_TRUE(s.center.isApprox(at, 1e-9));

  // Flat and collinear sets, and a single point.
  Points square(4, 3);
  square << 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0;
  EXPECT_NEAR(minimum_bounding_sphere(square).radius, std::sqrt(2.0), 1e-12);
  Points line(3, 3);
  // The points sit unevenly at z = 0, 1 and 4. Only the ends count, giving centre 2 and radius 2,
  // whereas the mean would be at 5/3.
  line << 0, 0, 0, 0, 0, 1, 0, 0, 4;
  const BoundingSphere l = minimum_bounding_sphere(line);
  EXPECT_NEAR(l.radius, 2.0, 1e-12);
  EXPECT_TRUE(l.center.isApprox(Vec3(0, 0, 2), 1e-12));
  Points one(1, 3);
  one << 3, 2, 1;
  EXPECT_EQ(minimum_bounding_sphere(one).radius, 0.0);
}

TEST(MinimumBoundingCylinder, FindsTurnedCylindersAxisRadiusAndHeight) {
  struct Case {
    const char* name;
    double radius;
    double height;
  };
  // A shaft (long), a wheel (short) and a puck whose height equals its diameter.
  for (const Case c : {Case{"shaft", 0.02, 0.5}, Case{"wheel", 0.1, 0.03}, Case{"puck", 0.05, 0.1}}) {
    const Vec3 axis = Vec3(0.3, -0.5, 0.8).normalized();
    const Vec3 at(-0.2, 0.4, 1.0);
    const Points p = cylinder_cloud(c.radius, c.height, axis, at);
    const BoundingCylinder cyl = minimum_bounding_cylinder(p);
    EXPECT_NEAR(cyl.radius, c.radius, 1e-4 * c.radius) << c.name;
    EXPECT_NEAR(cyl.height, c.height, 1e-4 * c.height) << c.name;
    // An axis and its opposite describe the same cylinder, so the sign is ignored.
    EXPECT_NEAR(std::abs(cyl.axis.dot(axis)), 1.0, 1e-6) << c.name;
    EXPECT_TRUE(cyl.center.isApprox(at, 1e-5)) << c.name;
    expect_rotation(cyl.rotation);
    // Column 2 must be the axis exactly, not merely close to it.
    EXPECT_EQ(Vec3(cyl.rotation.col(2)), cyl.axis) << c.name;
    for (Eigen::Index i = 0; i < p.rows(); ++i) {
      const Vec3 d = Vec3(p.row(i)) - cyl.center;
      // Splits the offset into a part along the axis, held against half the height, and the
      // remainder, held against the radius.
      const double along = d.dot(cyl.axis);
      ASSERT_LE(std::abs(along), 0.5 * cyl.height + 1e-9) << c.name;
      ASSERT_LE((d - along * cyl.axis).norm(), cyl.radius + 1e-9) << c.name;
    }
  }
}

TEST(MinimumBoundingCylinder, FlatSetHasZeroHeightAndBoxIsContained) {
  // With height 0 the five rings fall on one circle, so each point occurs five times or nearly so.
  Points disc = cylinder_cloud(0.2, 0.0, Vec3::UnitX(), Vec3::Zero());
  const BoundingCylinder flat = minimum_bounding_cylinder(disc);
  EXPECT_EQ(flat.height, 0.0);
  EXPECT_NEAR(flat.radius, 0.2, 1e-12);

  // A box is no cylinder: the result is still a valid, deterministic container.
  const Points p = box_cloud(Vec3(0.3, 0.2, 0.1), some_rotation(), Vec3::Zero());
  const BoundingCylinder a = minimum_bounding_cylinder(p);
  const BoundingCylinder b = minimum_bounding_cylinder(p);
  EXPECT_EQ(a.axis, b.axis);
  EXPECT_EQ(a.radius, b.radius);
  EXPECT_EQ(a.height, b.height);
  // The 0.2 by 0.1 section has a half diagonal of sqrt(0.0125), about 0.112, so the bound is about
  // 0.0118. The search may find something smaller, but nothing larger.
  EXPECT_LE(a.volume(), kPi * 0.25 * (0.2 * 0.2 + 0.1 * 0.1) * 0.3 + 1e-12);  // the cylinder along the long side
  for (Eigen::Index i = 0; i < p.rows(); ++i) {
    const Vec3 d = Vec3(p.row(i)) - a.center;
    const double along = d.dot(a.axis);
    ASSERT_LE(std::abs(along), 0.5 * a.height + 1e-9);
    ASSERT_LE((d - along * a.axis).norm(), a.radius + 1e-9);
  }
}


// Bit for bit, as the search measuring every axis and tilt gives it: point
// sets whose shadows are symmetric (boxes, where the least radius is the
// radius and nearly every axis is skipped), lopsided ones, many tied axes (a
// cube), hulls just either side of the every-pair limit, a set far from the
// origin, and the shapes made from extremes found once.
TEST(MinimumBoundingCylinder, SkippingAxesGivesTheCylinderOfEveryAxis) {
  // EXPECT_EQ does not stop the test, so one run reports each differing field with the name of its
  // case.
  const auto same = [](const BoundingCylinder& a, const BoundingCylinder& b, const std::string& name) {
    EXPECT_EQ(a.radius, b.radius) << name;
    EXPECT_EQ(a.height, b.height) << name;
    EXPECT_EQ(a.axis, b.axis) << name;
    EXPECT_EQ(a.center, b.center) << name;
    EXPECT_EQ(a.rotation, b.rotation) << name;
  };
  // One generator feeds the random clouds in turn, and a braced list is evaluated left to right.
  // Adding or moving a random case therefore changes the points of the random cases after it.
  Rng rng = make_rng(11);
  const auto random_cloud = [&](int n, const Vec3& scale) {
    Points p(n, 3);
    for (int i = 0; i < n; ++i)
      p.row(i) = Vec3(uniform01(rng), uniform01(rng), uniform01(rng)).cwiseProduct(scale).transpose();
    return p;
  };
  // A lopsided prism: a triangle's rings, one corner pulled out.
  Points wedge(12, 3);
  // The third corner's y grows from 0.17 to 0.20 over the four rings, so the rings do not cover
  // each other when seen along z.
  for (int k = 0; k < 4; ++k) {
    wedge.row(3 * k) = Vec3(0.0, 0.0, 0.1 * k).transpose();
    wedge.row(3 * k + 1) = Vec3(0.3, 0.02, 0.1 * k).transpose();
    wedge.row(3 * k + 2) = Vec3(0.05, 0.17 + 0.01 * k, 0.1 * k).transpose();
  }
  struct Case {
    std::string name;
    Points points;
  };
  std::vector<Case> cases = {
      {"square prism", box_cloud(Vec3(1.1, 1.1, 1.0), Mat3::Identity(), Vec3(3.3, 2.2, 1.0))},
      {"turned box", box_cloud(Vec3(0.3, 0.2, 0.1), some_rotation(), Vec3(0.1, -0.2, 0.3))},
      {"cube", box_cloud(Vec3(1.0, 1.0, 1.0), Mat3::Identity(), Vec3::Zero())},
      {"box far out", box_cloud(Vec3(0.02, 0.03, 0.05), some_rotation(), Vec3(1e4, -3e3, 7e2))},
      {"wedge", wedge},
      {"random", random_cloud(60, Vec3(0.4, 0.2, 0.1))},
      {"random few", random_cloud(7, Vec3(0.3, 0.3, 0.2))},
      {"random flat", random_cloud(12, Vec3(0.5, 0.4, 0.05))},
      {"random long", random_cloud(20, Vec3(0.1, 0.12, 0.6))},
      {"shaft", cylinder_cloud(0.02, 0.5, Vec3(0.3, -0.5, 0.8).normalized(), Vec3(-0.2, 0.4, 1.0))},
      {"puck, 64 a ring", cylinder_cloud(0.05, 0.1, Vec3::UnitY(), Vec3::Zero(), 64)},
      {"32 a ring", cylinder_cloud(0.05, 0.1, Vec3(1.0, 1.0, 0.0).normalized(), Vec3::Zero(), 32)},
      {"33 a ring", cylinder_cloud(0.05, 0.1, Vec3(1.0, 1.0, 0.0).normalized(), Vec3::Zero(), 33)},
      {"wheel, 7 a ring", cylinder_cloud(0.1, 0.03, Vec3::UnitX(), Vec3(0.5, 0.0, 0.0), 7)},
  };
  for (const auto& c : cases) {
    const BoundingCylinder every = cylinder_measuring_every_axis(c.points);
    same(minimum_bounding_cylinder(c.points), every, c.name);
    // The same extremes serve cylinder, box and sphere, and each result must equal that of the
    // call which starts from the points. The sphere needs nothing but the extremes.
    const PointExtremes extremes(c.points);
    same(minimum_bounding_cylinder(c.points, extremes), every, c.name + ", extremes found once");
    const OrientedBox box = oriented_bounding_box(c.points, extremes);
    const OrientedBox direct_box = oriented_bounding_box(c.points);
    EXPECT_EQ(box.center, direct_box.center) << c.name;
    EXPECT_EQ(box.rotation, direct_box.rotation) << c.name;
    EXPECT_EQ(box.extents, direct_box.extents) << c.name;
    const BoundingSphere sphere = minimum_bounding_sphere(extremes);
    EXPECT_EQ(sphere.center, minimum_bounding_sphere(c.points).center) << c.name;
    EXPECT_EQ(sphere.radius, minimum_bounding_sphere(c.points).radius) << c.name;
  }
  EXPECT_THROW(PointExtremes(Points(0, 3)), BoundingShapeError);
}

}  // namespace
}  // namespace kinemora::geometry
