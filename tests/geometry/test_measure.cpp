/*
 * Checks the mesh measures (bounds, areas, centroids, signed volume, mass properties and principal
 * axes) against values worked out by hand or by a plain reference loop. Meshes come from the
 * shapes helpers or small literal arrays, often with an extra vertex that no face names, to show
 * that only referenced vertices count. Tolerances follow the source of the error: tight where the
 * mesh is the exact solid, wider where facets stand in for a curved surface or the body lies far
 * from the origin.
 */
#include "kinemora/geometry/measure.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"

namespace kinemora::geometry {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(Measure, BoundsCountOnlyReferencedVertices) {
  const TriMesh cube = shapes::unit_cube();
  Vertices v(9, 3);
  v << cube.vertices, 50, -50, 50;  // unused
  const TriMesh mesh = make_mesh(v, cube.faces);
  // Counting the ninth row would give min (0, -50, 0) and max (50, 1, 50).
  const Bounds box = bounds(mesh);
  EXPECT_EQ(box.min, Vec3::Zero());
  EXPECT_EQ(box.max, Vec3::Ones());
  EXPECT_EQ(extents(shapes::box(Vec3(1, 2, 3), Vec3(7, 7, 7))), Vec3(1, 2, 3));
  // Vertices alone do not make a box: with no faces nothing is referenced, and bounds throws.
  EXPECT_THROW(bounds(make_mesh(v, Faces(0, 3))), InvalidMeshError);
}

// The box folded corner by corner in the faces' order, the first of equal
// values kept and NaN never taken: what bounds() must give to the bit.
Bounds folded_corner_by_corner(const Vertices& v, const Faces& f) {
  // Starting from an inverted infinite box lets the first ordinary corner set both ends. Order
  // matters for zeros: -0.0 met before 0.0 stays, as the two compare equal.
  Bounds box{Vec3::Constant(INFINITY), Vec3::Constant(-INFINITY)};
  for (Eigen::Index r = 0; r < f.rows(); ++r)
    for (int k = 0; k < 3; ++k) {
      const Vec3 p = v.row(f(r, k)).transpose();
      box.min = box.min.cwiseMin(p);
      box.max = box.max.cwiseMax(p);
    }
  return box;
}

TEST(Measure, BoundsAreTheCornerByCornerFoldToTheBit) {
  // Face counts that leave every remainder of corners over the folding
  // lanes; coordinates drawn from a few values so that equal ones meet, with
  // zeros of both signs, NaN and infinities among them, and a vertex no
  // face names lying outside everything.
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int faces;
    std::vector<double> values;  // the values the coordinates are drawn from
  };
  // Corners number three per face, so 1, 2, 7 and 64 faces give 3, 6, 21 and 192 corners, leaving
  // 3, 2, 1 and 0 after groups of four.
  const std::vector<Case> cases = {
      {"one face", 1, {1.5, -2.25}},
      {"two faces", 2, {1.5, -2.25, 3.0, 1e-300}},
      {"odd corners", 5, {1.5, -2.25, 3.0}},
      {"many faces", 64, {1.5, -2.25, 3.0}},
      {"zeros of both signs", 7, {0.0, -0.0}},
      {"zeros least", 9, {0.0, -0.0, 1.5}},
      {"zeros greatest", 10, {0.0, -0.0, -2.25}},
      {"zeros least, many", 67, {0.0, -0.0, 1.5, 3.0}},
      {"NaN and infinities", 9, {kNaN, INFINITY, -INFINITY, -7.0, 1.5}},
      {"NaN only", 3, {kNaN}},
      {"every value", 65, {0.0, -0.0, 1.5, -2.25, 3.0, kNaN, INFINITY, -INFINITY, 1e-300, -7.0}},
  };
  // The start must not be zero, because shifts and xors would then yield zero forever. The
  // sequence runs on through all cases and rounds, so inserting a case changes the draws of those
  // after it.
  std::uint64_t state = 88172645463325252ULL;
  const auto next = [&](int n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<int>(state % static_cast<std::uint64_t>(n));
  };
  // Comparing with == would accept 0.0 for -0.0, which is the very difference the zero cases look
  // for.
  const auto same_bits = [](const Vec3& a, const Vec3& b) { return std::memcmp(a.data(), b.data(), sizeof(double) * 3) == 0; };
  for (const Case& c : cases) {
    for (int round = 0; round < 50; ++round) {
      // Rows 0 to nv - 1 can be drawn by faces; row nv holds the outlier, and next(nv) never
      // returns nv.
      const int nv = c.faces + 3;
      Vertices v(nv + 1, 3);
      for (int r = 0; r < nv; ++r)
        for (int a = 0; a < 3; ++a) v(r, a) = c.values[static_cast<std::size_t>(next(static_cast<int>(c.values.size())))];
      v.row(nv) << -1e9, 1e9, -1e9;  // named by no face
      Faces f(c.faces, 3);
      // Corners are drawn independently, so a face may name the same vertex twice.
      for (int r = 0; r < c.faces; ++r)
        for (int k = 0; k < 3; ++k) f(r, k) = next(nv);
      const Bounds want = folded_corner_by_corner(v, f);
      const Bounds got = bounds(MeshRef(v, f));
      EXPECT_TRUE(same_bits(got.min, want.min) && same_bits(got.max, want.max))
          << c.name << ", round " << round << ": min " << got.min.transpose() << " against " << want.min.transpose()
          << ", max " << got.max.transpose() << " against " << want.max.transpose();
    }
  }
}

TEST(Measure, AreaCentroidAndVertexMeanAreDifferentThings) {
  // A large triangle near the origin and a tiny one far away.
  Vertices v(6, 3);
  v << 0, 0, 0,  3, 0, 0,  0, 3, 0,  100, 0, 0,  100.001, 0, 0,  100, 0.001, 0;
  Faces f(2, 3);
  f << 0, 1, 2,  3, 4, 5;
  const TriMesh mesh = make_mesh(v, f);
  EXPECT_NEAR(surface_area(mesh), 4.5 + 0.5e-6, 1e-12);
  // The tiny triangle holds about 1.1e-7 of the area and lies about 99 away, so it shifts the
  // centroid by only some 1.1e-5 from (1, 1, 0).
  EXPECT_NEAR((area_centroid(mesh) - Vec3(1, 1, 0)).norm(), 0.0, 1e-4);
  EXPECT_NEAR((vertex_mean(mesh) - v.colwise().mean().transpose()).norm(), 0.0, 1e-12);
  // The six x values sum to 303.001, a mean of about 50.5: vertices weigh the same whatever the
  // size of their triangle.
  EXPECT_GT(vertex_mean(mesh).x(), 50.0);
  // Zero total area: the mean of the referenced vertices.
  Vertices line(4, 3);
  line << 0, 0, 0,  1, 0, 0,  2, 0, 0,  99, 99, 99;
  Faces flat(1, 3);
  flat << 0, 1, 2;
  // The mean x is (0 + 1 + 2) / 3 = 1; including the unreferenced fourth row would make it 25.5.
  EXPECT_EQ(area_centroid(make_mesh(line, flat)), Vec3(1, 0, 0));
}

TEST(Measure, SignedVolumeFollowsWindingNotPosition) {
  const TriMesh cube = shapes::unit_cube();
  EXPECT_NEAR(signed_volume(cube), 1.0, 1e-15);
  EXPECT_NEAR(signed_volume(shapes::translated(cube, Vec3(-40, 7, 1e3))), 1.0, 1e-9);
  // The third argument is a point outside the cube, and the volume of a closed surface must not
  // change with it.
  EXPECT_NEAR(signed_volume(cube.vertices, cube.faces, Vec3(3, 3, 3)), 1.0, 1e-12);
  TriMesh flipped = cube;
  // Swapping two index columns turns (a, b, c) into (a, c, b), which reverses every face without
  // moving a vertex.
  flipped.faces.col(1).swap(flipped.faces.col(2));
  EXPECT_NEAR(signed_volume(flipped), -1.0, 1e-15);
}

// Solid inertia of a uniform body with the given mass about its centre.
Mat3 diagonal(double a, double b, double c) { return Vec3(a, b, c).asDiagonal(); }

TEST(MassProperties, MatchAnalyticSolids) {
  const double density = 2.5;
  const double n = 256;
  // Area of a regular 256-gon, n/2 sin(2 pi/n) r^2, slightly below the circle's pi/4. The cylinder
  // mesh is a prism on this polygon, so its expected volume uses it.
  const double prism_area = n / 2 * std::sin(2 * kPi / n) * 0.25;  // r = 0.5
  struct Case {
    std::string name;
    TriMesh mesh;
    double volume;
    Vec3 com;
    Mat3 inertia_per_mass;  // inertia / mass
    // Near rounding level for boxes, which the mesh represents exactly; 1e-3 and 2e-3 for the
    // faceted cylinder and sphere, whose expected inertia is that of the smooth solid.
    double relative_tolerance;
  };
  // Boxes use (b^2 + c^2) / 12 per axis, the cylinder (3r^2 + h^2) / 12 across and 6r^2 / 12 along
  // its axis, and the sphere 2/5 r^2.
  const Case cases[] = {
      {"unit cube", shapes::unit_cube(), 1.0, Vec3::Constant(0.5), diagonal(1, 1, 1) / 6.0, 1e-12},
      {"box 1x2x3", shapes::box(Vec3(1, 2, 3), Vec3(1, -2, 3)), 6.0, Vec3(1, -2, 3),
       diagonal(4 + 9, 1 + 9, 1 + 4) / 12.0, 1e-12},
      {"cylinder", shapes::translated(shapes::cylinder(0.5, 2.0, 256), Vec3(0, 0, 1)), prism_area * 2.0,
       Vec3(0, 0, 1), diagonal(3 * 0.25 + 4, 3 * 0.25 + 4, 6 * 0.25) / 12.0, 1e-3},
      {"sphere", shapes::uv_sphere(1.0, 96, 192), 4.0 / 3.0 * kPi, Vec3::Zero(), diagonal(0.4, 0.4, 0.4),
       2e-3},
  };
  for (const Case& c : cases) {
    const MeshMassProperties props = mass_properties(c.mesh, density);
    EXPECT_NEAR(props.volume, c.volume, c.relative_tolerance * c.volume) << c.name;
    EXPECT_NEAR(props.mass, density * props.volume, 1e-12 * props.mass) << c.name;
    EXPECT_NEAR((props.center_mass - c.com).norm(), 0.0, 1e-9) << c.name;
    // Scaling by the measured mass keeps the faceting error in volume from being counted again
    // here.
    const Mat3 expected = c.inertia_per_mass * props.mass;
    EXPECT_NEAR((props.inertia - expected).norm(), 0.0, c.relative_tolerance * expected.norm()) << c.name;
    EXPECT_NEAR(props.surface_area, surface_area(c.mesh), 1e-12) << c.name;
  }
}

TEST(MassProperties, RotatedBoxHasProductsOfInertiaAndPrincipalAxesRecoverIt) {
  const Eigen::Isometry3d pose = make_transform({1e5, -3e5, 2e5}, {0.3, -0.7, 1.1});
  const TriMesh box = transform_mesh(shapes::box(Vec3(1, 2, 3)), pose);
  const MeshMassProperties props = mass_properties(box);
  EXPECT_NEAR((props.center_mass - pose.translation()).norm(), 0.0, 1e-7);
  // The sides give 4 + 9, 1 + 9 and 1 + 4; multiplied by 6/12 these are 6.5, 5 and 2.5.
  const Mat3 local = diagonal(13, 10, 5) / 2.0;  // mass 6, /12
  const Mat3 expected = pose.linear() * local * pose.linear().transpose();
  // The offset squared is 1.4e11, so a mass of 6 has a shift term near 8.4e11, where doubles are
  // about 1e-4 apart. Inertia summed about the origin and then shifted back could not be relied on
  // to meet 1e-6.
  EXPECT_NEAR((props.inertia - expected).norm(), 0.0, 1e-6);
  // Makes sure the pose really tilts the box; a diagonal tensor would leave the products of
  // inertia untested.
  EXPECT_GT(std::abs(props.inertia(0, 1)), 0.1);

  const PrincipalAxes axes = principal_axes(props.inertia);
  EXPECT_NEAR((axes.moments - Vec3(2.5, 5.0, 6.5)).norm(), 0.0, 1e-6);
  // Determinant +1 means the axes form a rotation, not a reflection.
  EXPECT_NEAR(axes.axes.determinant(), 1.0, 1e-9);
  // Smallest moment about the longest side (local z), largest about local x.
  EXPECT_NEAR(std::abs(axes.axes.col(0).dot(pose.linear().col(2))), 1.0, 1e-9);
  // The absolute value is taken because an axis and its opposite describe the same principal
  // direction.
  EXPECT_NEAR(std::abs(axes.axes.col(2).dot(pose.linear().col(0))), 1.0, 1e-9);
  EXPECT_NEAR((axes.axes * axes.moments.asDiagonal() * axes.axes.transpose() - props.inertia).norm(), 0.0,
              1e-6);
}

TEST(MassProperties, InwardWindingGivesTheSameSolid) {
  TriMesh inward = shapes::box(Vec3(1, 2, 3));
  inward.faces.col(1).swap(inward.faces.col(2));
  const MeshMassProperties props = mass_properties(inward);
  EXPECT_NEAR(props.volume, 6.0, 1e-12);
  // 6 * (4 + 9) / 12 = 6.5, positive although the signed volume of this winding is negative.
  EXPECT_NEAR(props.inertia(0, 0), 6.5, 1e-12);
}

TEST(MassProperties, RefusesSurfacesThatEncloseNothing) {
  const TriMesh cube = shapes::unit_cube();
  Faces doubled(2, 3);  // a square and its back face
  // The second face is the first one reversed, so their volume contributions cancel while the area
  // does not.
  doubled << 0, 2, 3,  0, 3, 2;
  EXPECT_THROW(mass_properties(make_mesh(cube.vertices, doubled)), DegenerateSolidError);
  EXPECT_THROW(mass_properties(make_mesh(cube.vertices, Faces(0, 3))), DegenerateSolidError);
}

TEST(PrincipalAxes, AscendingMomentsAndStableSigns) {
  const PrincipalAxes axes = principal_axes(diagonal(3, 1, 2));
  EXPECT_EQ(axes.moments, Vec3(1, 2, 3));
  // Columns are the axes in order of moment: y for 1, z for 2, x for 3. No absolute value is taken
  // here, so the signs themselves are checked.
  Mat3 expected;
  expected << 0, 0, 1,  1, 0, 0,  0, 1, 0;
  EXPECT_NEAR((axes.axes - expected).norm(), 0.0, 1e-12);
}

}  // namespace
}  // namespace kinemora::geometry
